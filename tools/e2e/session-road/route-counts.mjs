// Screen frames the operator received so far, counted by route.
import { isRelay } from './host-lines.mjs';

// Screen frames the operator received by the relay (its lines) and by UDP.
export async function framesNotDirect(control, lines, sessionId) {
  await lines.pull();
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId)?.frames ?? 0;
  return lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message)).length + udp;
}

// Frames and picture bytes the operator received so far on each route, and
// the size ("1920x1080") of the newest frame each route carried ('' before
// its first).
export async function routeCounts(control, lines, sessionId) {
  await lines.pull();
  const relayed = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId) ?? {};
  const direct = (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  const newest = relayed.at(-1)?.message.payload;
  return {
    relay: { frames: relayed.length, bytes: relayed.reduce((a, l) => a + (l.message.payload.jpegBytes ?? 0), 0),
             size: frameSize(newest?.frameWidth, newest?.frameHeight) },
    udp: { frames: udp.frames ?? 0, bytes: udp.frameBytes ?? 0, incomplete: udp.incomplete ?? 0,
           size: frameSize(udp.lastFrame?.width, udp.lastFrame?.height) },
    direct: { frames: direct.screenFramesAll ?? 0, bytes: direct.jpegBytesAll ?? 0, size: direct.frameSize ?? '' },
  };
}

export const ROUTES = ['relay', 'udp', 'direct'];

// The frames between two routeCounts() on all routes together: how many each
// route carried, their picture bytes, and the size of the frames of the route
// that carried the most ('' when none came).
export function framesBetween(before, after) {
  const byRoute = Object.fromEntries(ROUTES.map((r) => [r, after[r].frames - before[r].frames]));
  const frames = ROUTES.reduce((n, r) => n + byRoute[r], 0);
  const bytes = ROUTES.reduce((n, r) => n + after[r].bytes - before[r].bytes, 0);
  const main = ROUTES.reduce((a, r) => (byRoute[r] > byRoute[a] ? r : a));
  return { frames, byRoute, bytes, frameSize: frames ? after[main].size : '' };
}

const frameSize = (w, h) => (w && h ? `${w}x${h}` : '');
