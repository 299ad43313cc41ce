// Screen frames the operator received so far, counted by route.
import { isRelay } from './host-lines.mjs';

// Screen frames the operator received by the relay (its lines) and by UDP.
export async function framesNotDirect(control, lines, sessionId) {
  await lines.pull();
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId)?.frames ?? 0;
  return lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message)).length + udp;
}

// Frames and picture bytes the operator received so far on each route.
export async function routeCounts(control, lines, sessionId) {
  await lines.pull();
  const relayed = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId) ?? {};
  const direct = (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  return {
    relay: { frames: relayed.length, bytes: relayed.reduce((a, l) => a + (l.message.payload.jpegBytes ?? 0), 0) },
    udp: { frames: udp.frames ?? 0, bytes: udp.frameBytes ?? 0, incomplete: udp.incomplete ?? 0 },
    direct: { frames: direct.screenFramesAll ?? 0, bytes: direct.jpegBytesAll ?? 0 },
  };
}
