// Many offers at once from the operator: the host takes at most one and
// refuses the rest (busy, or less than 3 s after the last it answered);
// none of that may cost the session or its server connection.
import { randomBytes } from 'node:crypto';
import { StepFailed, sleep, until } from '../../road-waits.mjs';
import { routeCounts } from '../route-counts.mjs';

const OFFERS_AT_ONCE = 50;
const OFFERS_WATCH_MS = 20000; // the connection was lost some 7 s after such a burst

export default {
  id: 'offers',
  name: 'operator offers 50 files at once; the host answers every offer and the session stays',
  needs: 'request',
  run: ({ control, lines, host, sessionId }) => offersAct(control, lines, host, sessionId),
};

async function offersAct(control, lines, host, sessionId) {
  const connectionOf = async () => {
    const state = await control.session({ type: 'dev.session.state' });
    return state.requests.find((q) => q.sessionId === sessionId)?.connection;
  };
  const connection = await connectionOf();
  await lines.pull();
  const registeredBefore = lines.lines.filter((l) => l.message.type === 'host.register').length;
  const base64 = randomBytes(1024).toString('base64');
  const ids = await Promise.all(Array.from({ length: OFFERS_AT_ONCE }, (_, i) =>
    control.files({ type: 'dev.files.offer', name: `offer-${i + 1}.bin`, base64 }).then((a) => a.id)));
  const answered = () => control.files({ type: 'dev.files.state' }).then((state) =>
    ids.filter((id) => state.outgoing.find((x) => x.id === id)?.answers.length > 0).length);
  await until(`the host did not answer all ${OFFERS_AT_ONCE} offers`, async () => (await answered()) === OFFERS_AT_ONCE, 60000, 300);
  // The session must outlive the burst: the same server connection, no new
  // registration, and frames still reaching the operator.
  const framesAt = async () => {
    const c = await routeCounts(control, lines, sessionId);
    return c.relay.frames + c.udp.frames + c.direct.frames;
  };
  const framesBefore = await framesAt();
  const end = Date.now() + OFFERS_WATCH_MS;
  while (Date.now() < end) {
    if (host.exit !== null) throw new StepFailed(`the host ended with exit code ${host.exit}`);
    const now = await connectionOf();
    if (now !== connection) throw new StepFailed(`the session's server connection changed (${connection} -> ${now}) after the offers`);
    await sleep(500);
  }
  await lines.pull();
  const registeredAfter = lines.lines.filter((l) => l.message.type === 'host.register').length;
  if (registeredAfter !== registeredBefore) throw new StepFailed('the host registered again after the offers');
  const state = await control.session({ type: 'dev.session.state' });
  const request = state.requests.find((q) => q.sessionId === sessionId);
  if (!request || request.state !== 'started') throw new StepFailed(`the session is ${request?.state ?? 'gone'} after the offers`);
  const framesAfter = await framesAt();
  if (framesAfter <= framesBefore) throw new StepFailed('no screen frame reached the operator after the offers');
  const files = await control.files({ type: 'dev.files.state' });
  const outcomes = {};
  for (const id of ids) {
    const t = files.outgoing.find((x) => x.id === id);
    const kind = t.answers[0]?.kind ?? 'none';
    outcomes[kind] = (outcomes[kind] ?? 0) + 1;
  }
  return { note: `${OFFERS_AT_ONCE} offers answered (${Object.entries(outcomes).map(([k, n]) => `${n} ${k}`).join(', ')}); the session kept its connection for ${OFFERS_WATCH_MS / 1000} s` };
}
