// The direct route and its recovery.
import { StepFailed, until } from '../../road-waits.mjs';
import { framesNotDirect } from '../route-counts.mjs';
import { untilReadyOnAttempt1 } from '../direct-path-state.mjs';

export default {
  id: 'direct',
  name: 'frames over the direct data channel once the operator commits, none on the relay; relay again when the path breaks; direct again on the next attempt',
  needs: 'frames',
  run: ({ control, lines, sessionId, summary }) => directAct(control, lines, sessionId, summary),
};

// The direct route through the recovery: the host is ready on attempt 1,
// the operator commits, frames arrive over the data channel and neither
// over the relay nor over UDP; the operator's peer drops, frames are back
// on the relay, the host asks for the next attempt ("begin") and attempt 2
// carries the frames directly again. The operator then asks for the relay,
// where the rest of the road runs.
async function directAct(control, lines, sessionId, summary) {
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  const notDirect = () => framesNotDirect(control, lines, sessionId);
  await untilReadyOnAttempt1(state);
  const committed = Date.now();
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await until('no frame arrived over the data channel', async () => (await state()).screenMessagesAll >= 1, 15000, 50);
  const firstDirectMs = Date.now() - committed;
  const elsewhere = await notDirect();
  const directBefore = (await state()).screenMessagesAll;
  await until('frames stopped on the data channel', async () => (await state()).screenMessagesAll >= directBefore + 5, 15000, 100);
  const leaked = (await notDirect()) - elsewhere;
  if (leaked !== 0) throw new StepFailed(`${leaked} frames went over the relay or UDP while the route was direct`);

  await control.direct({ type: 'dev.direct.act', sessionId, do: 'drop' });
  const dropped = Date.now();
  await until('frames did not come back on the relay', async () => (await notDirect()) > elsewhere, 30000, 200);
  const backOnRelayMs = Date.now() - dropped;
  await until('the host did not ask for the next attempt', async () => (await state()).retries.includes('begin1'), 20000, 200);
  await until('attempt 2 did not carry frames', async () => {
    const st = await state();
    return st.attempt === 2 && st.screenMessages.length >= 3;
  }, 30000, 200);
  const recoveredMs = Date.now() - dropped;
  const { retries, screenMessagesAll, readyMs } = await state();
  summary.figures.direct = { startedToReadyMs: readyMs?.[1], commitToFirstDirectFrameMs: firstDirectMs, dropToRelayFrameMs: backOnRelayMs,
    dropToDirectAgainMs: recoveredMs, framesOverDirect: screenMessagesAll, retries: retries.join(' ') };
  return { note: `first direct frame ${firstDirectMs} ms after the commit; relay frames ${backOnRelayMs} ms after the drop; attempt 2 direct ${recoveredMs} ms after it; host said ${retries.join(' ')}` };
}
