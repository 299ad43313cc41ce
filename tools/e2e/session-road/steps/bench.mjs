// The benchmark on a changing screen, and then over each route.
import { spawn } from 'node:child_process';
import { sleep, until } from '../../road-waits.mjs';
import { waitWindow } from '../desk.mjs';
import { isRelay } from '../host-lines.mjs';
import { hostProcessUsage, wineServerCpuSeconds, xServerCpuSeconds } from '../processes.mjs';
import { routeCounts } from '../route-counts.mjs';
import { relayAgainAct } from './relay-again.mjs';

export default {
  id: 'bench',
  name: (o) => `benchmark: ${o.bench} s on a changing screen, then each route`,
  needs: 'frames',
  run: ({ o, control, lines, sessionId, summary, frame }) => benchmark(o, control, lines, sessionId, summary, frame),
};

// The title of the desk's window that repaints the screen ("animate").
const PAINTER_TITLE = 'VLN 화면 변화';

// One route's figures over `seconds` of the changing screen: frames per
// second, time per frame, bytes per frame and per second.
async function measureRoute(control, lines, sessionId, route, seconds) {
  const before = (await routeCounts(control, lines, sessionId))[route];
  const start = Date.now();
  // Pulled as they come: a large screen's lines of many seconds in one
  // answer would take the road longer to read than the measurement.
  while (Date.now() - start < seconds * 1000) {
    await lines.pull();
    await sleep(500);
  }
  const after = (await routeCounts(control, lines, sessionId))[route];
  const elapsed = (Date.now() - start) / 1000;
  const frames = after.frames - before.frames;
  const bytes = after.bytes - before.bytes;
  return {
    seconds: Number(elapsed.toFixed(1)), frames,
    framesPerSecond: Number((frames / elapsed).toFixed(2)),
    msPerFrame: frames ? Math.round(elapsed * 1000 / frames) : null,
    bytesPerFrame: frames ? Math.round(bytes / frames) : 0,
    bytesPerSecond: Math.round(bytes / elapsed),
    ...(route === 'udp' ? { incompleteFrames: after.incomplete - before.incomplete } : {}),
  };
}

// The same changing screen over each route in turn: the relay (UDP's
// acknowledgements off), the UDP relay, then the direct path (the operator
// commits the next attempt), and back to the relay.
async function routeBenchmark(control, lines, sessionId, seconds) {
  const counts = () => routeCounts(control, lines, sessionId);
  const flowing = async (route, what) => {
    const at = (await counts())[route].frames;
    await until(what, async () => (await counts())[route].frames >= at + 2, 60000, 250);
  };
  const routes = {};
  await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
  // UDP is left once its acknowledgements are 5 s old.
  for (const end = Date.now() + 6000; Date.now() < end;) {
    await lines.pull();
    await sleep(500);
  }
  await flowing('relay', 'no frames on the relay for the benchmark');
  routes.relay = await measureRoute(control, lines, sessionId, 'relay', seconds);
  await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
  await flowing('udp', 'no frames over UDP for the benchmark');
  routes.udp = await measureRoute(control, lines, sessionId, 'udp', seconds);
  await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await flowing('direct', 'no frames over the direct path for the benchmark');
  routes.direct = await measureRoute(control, lines, sessionId, 'direct', seconds);
  await relayAgainAct(control, lines, sessionId);
  await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
  return routes;
}

// Frames per second on a changing screen, bytes per frame, host CPU and
// memory; then the same screen over each route.
async function benchmark(o, control, lines, sessionId, summary, frame) {
  // A window over most of the screen repaints itself about 30 times a second.
  const painter = spawn('wine', [o.desk, 'animate', '0', '0', String(frame.originalWidth), String(frame.originalHeight)], { stdio: 'ignore' });
  try {
    await measureBenchmark(o, control, lines, sessionId, summary);
  } finally {
    painter.kill('SIGTERM');
  }
  const b = summary.figures.bench;
  return { note: `${b.framesPerSecond} frames/s of ${b.frameSize}, ${b.bytesPerFrame} B per frame` };
}

async function measureBenchmark(o, control, lines, sessionId, summary) {
  const seconds = o.bench;
  // The measurement starts with the first frame the host sent once the
  // changing screen's window showed.
  await waitWindow(o.desk, PAINTER_TITLE, '', 30000, "the changing screen's window");
  await lines.pull();
  await lines.waitFor('frame of the changing screen', isRelay('screen', 'screen.frame'), { after: lines.last, timeoutMs: 30000 });
  const mark = lines.last;
  const before = hostProcessUsage();
  const xBefore = xServerCpuSeconds();
  const wineBefore = wineServerCpuSeconds();
  const start = Date.now();
  let peak = 0;
  while (Date.now() - start < seconds * 1000) {
    const u = hostProcessUsage();
    if (u) peak = Math.max(peak, u.peakKiB, u.rssKiB);
    await lines.pull();
    await sleep(500);
  }
  const after = hostProcessUsage();
  const xAfter = xServerCpuSeconds();
  const wineAfter = wineServerCpuSeconds();
  const elapsed = (Date.now() - start) / 1000;
  try {
    summary.figures.routes = await routeBenchmark(control, lines, sessionId, seconds);
  } catch (err) {
    summary.figures.routes = { error: err.message };
  }
  await lines.pull();
  const frames = lines.lines.filter((l) => l.seq > mark && l.time <= start + elapsed * 1000 && isRelay('screen', 'screen.frame')(l.message));
  const bytes = frames.map((l) => l.message.payload.jpegBytes ?? 0);
  const span = frames.length > 1 ? (frames[frames.length - 1].time - frames[0].time) / 1000 : seconds;
  summary.figures.bench = {
    seconds,
    frames: frames.length,
    framesPerSecond: Number((Math.max(frames.length - 1, 0) / span).toFixed(2)),
    bytesPerFrame: bytes.length ? Math.round(bytes.reduce((a, b) => a + b, 0) / bytes.length) : 0,
    frameSize: frames.length ? `${frames[0].message.payload.frameWidth}x${frames[0].message.payload.frameHeight}` : '',
    hostCpuPercent: before && after ? Number(((after.cpuSeconds - before.cpuSeconds) / elapsed * 100).toFixed(1)) : null,
    xServerCpuPercent: xBefore !== null && xAfter !== null ? Number(((xAfter - xBefore) / elapsed * 100).toFixed(1)) : null,
    wineServerCpuPercent: wineBefore !== null && wineAfter !== null ? Number(((wineAfter - wineBefore) / elapsed * 100).toFixed(1)) : null,
    hostPeakMemoryMiB: Number((Math.max(peak, after?.peakKiB ?? 0) / 1024).toFixed(1)),
  };
}
