// Back from the direct route to the relay.
import { until } from '../../road-waits.mjs';
import { framesNotDirect } from '../route-counts.mjs';

export default {
  id: 'relay-again',
  name: 'the operator asks for the relay; frames return to it',
  needs: 'frames',
  run: ({ control, lines, sessionId }) => relayAgainAct(control, lines, sessionId),
};

// The operator asks for the relay (its "p2p.retry" relay, no commit until
// asked again): frames come back on the relay.
export async function relayAgainAct(control, lines, sessionId) {
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'relay' });
  const onRelay = await framesNotDirect(control, lines, sessionId);
  await until('frames did not return to the relay', async () => (await framesNotDirect(control, lines, sessionId)) > onRelay, 15000, 200);
}
