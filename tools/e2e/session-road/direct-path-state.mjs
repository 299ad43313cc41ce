// Where the operator's direct path stands, for a step that waited on it in
// vain: connected, its channels, the attempt and the host's retry actions,
// the host's candidates and path reports.
import { StepFailed, until } from '../road-waits.mjs';
import { udpDropReport, udpReceiveBufferDrops } from '../udp-drops.mjs';

export function directPathSummary(state) {
  return state && JSON.stringify({
    connected: state.connected, channels: state.channels, attempt: state.attempt, attempts: state.attempts,
    retries: state.retries, candidatesFromHost: state.candidatesFromHost, hostNonce: !!state.hostNonce,
    screenMessagesAll: state.screenMessagesAll, paths: state.paths,
  });
}

// Waits up to 30 s for the host's "ready" on attempt 1; a host that never
// gets there fails the step with where the path stood and what was dropped.
export async function untilReadyOnAttempt1(state) {
  const dropsBefore = udpReceiveBufferDrops();
  await until('the host was never ready on the direct path', async () => (await state()).retries.includes('ready1'), 30000, 200)
    .catch(async (err) => {
      const at = await state().catch(() => null);
      throw new StepFailed(`${err.message} (the operator's side: ${directPathSummary(at)}; ${udpDropReport(dropsBefore)})`);
    });
}
