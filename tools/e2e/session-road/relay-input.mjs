// The operator's payloads to the host on the relay's "control" channel.
// Input is gated: it carries the capture token of the newest frame the
// operator received on the relay (or of the first frame, before any).
import { isRelay } from './host-lines.mjs';

export function relayInput(road) {
  const { control, lines } = road;
  const latestToken = () => {
    const frames = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
    return frames.length ? frames[frames.length - 1].message.payload.captureToken : road.token;
  };
  const send = (payload) => control.session({ type: 'dev.session.relay', channel: 'control', payload });
  const gated = (payload) => send({ ...payload, expectedDesktop: 'normal', captureToken: latestToken() });
  return { latestToken, send, gated };
}
