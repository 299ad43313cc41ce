// Where the operator's direct path stands, for a step that waited on it in
// vain: connected, its channels, the attempt and the host's retry actions,
// the host's candidates and path reports.
export function directPathSummary(state) {
  return state && JSON.stringify({
    connected: state.connected, channels: state.channels, attempt: state.attempt, attempts: state.attempts,
    retries: state.retries, candidatesFromHost: state.candidatesFromHost, hostNonce: !!state.hostNonce,
    screenMessagesAll: state.screenMessagesAll, paths: state.paths,
  });
}
