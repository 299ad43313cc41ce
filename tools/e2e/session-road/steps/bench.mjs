// The benchmark on a changing screen, and then over each route.
import { spawn } from 'node:child_process';
import { StepFailed, sleep, until } from '../../road-waits.mjs';
import { waitWindow } from '../desk.mjs';
import { isRelay } from '../host-lines.mjs';
import { hostProcessUsage, wineServerCpuSeconds, xServerCpuSeconds } from '../processes.mjs';
import { ROUTES, framesBetween, routeCounts } from '../route-counts.mjs';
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
    frameSize: frames ? after.size : '',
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
  const over = ROUTES.filter((r) => b.byRoute[r]).map((r) => `${r} ${b.byRoute[r]}`).join(', ');
  return { note: `${b.framesPerSecond} frames/s of ${b.frameSize} (frames by route: ${over}), ${b.bytesPerFrame} B per frame` };
}

async function measureBenchmark(o, control, lines, sessionId, summary) {
  const seconds = o.bench;
  await waitWindow(o.desk, PAINTER_TITLE, '', 30000, "the changing screen's window");
  const shown = await routeCounts(control, lines, sessionId);
  const mark = lines.last;
  // The measurement starts with the first frame the host sent once the
  // changing screen's window showed, on whichever route carried it: the
  // operator asks for UDP again every 2 s, so the relay may carry none.
  let first = null;
  try {
    first = await until('frame of the changing screen', async () => {
      const now = await routeCounts(control, lines, sessionId);
      return ROUTES.some((r) => now[r].frames > shown[r].frames) ? now : null;
    }, 30000, 250);
  } catch (err) {
    if (!(err instanceof StepFailed)) throw err;
  }
  const measured = first ? await measureWindow(control, lines, sessionId, seconds, first) : null;
  // Said before the route benchmark brings frames of its own.
  const none = measured?.frames ? null
    : `no frame of the changing screen ${first ? `in its ${measured.seconds} s` : 'within 30 s of its window showing'}`
      + ` on any route (${await routeGains(control, lines, sessionId, first ?? shown)}); ${announced(lines, mark)}`;
  if (measured) summary.figures.bench = measured;
  try {
    summary.figures.routes = await routeBenchmark(control, lines, sessionId, seconds);
  } catch (err) {
    summary.figures.routes = { error: err.message };
  }
  if (none) throw new StepFailed(none);
}

// Frames the host sent over `seconds` of the changing screen, on every route
// together (`byRoute` says which carried them), from the counts at the first
// frame; the host's CPU and memory and the X and Wine servers' CPU meanwhile.
async function measureWindow(control, lines, sessionId, seconds, before) {
  const usageBefore = hostProcessUsage();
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
  const after = await routeCounts(control, lines, sessionId);
  const elapsed = (Date.now() - start) / 1000;
  const usageAfter = hostProcessUsage();
  const xAfter = xServerCpuSeconds();
  const wineAfter = wineServerCpuSeconds();
  const { frames, byRoute, bytes, frameSize } = framesBetween(before, after);
  return {
    seconds: Number(elapsed.toFixed(1)),
    frames,
    byRoute,
    framesPerSecond: frames ? Number((frames / elapsed).toFixed(2)) : null,
    bytesPerFrame: frames ? Math.round(bytes / frames) : null,
    frameSize,
    hostCpuPercent: usageBefore && usageAfter ? Number(((usageAfter.cpuSeconds - usageBefore.cpuSeconds) / elapsed * 100).toFixed(1)) : null,
    xServerCpuPercent: xBefore !== null && xAfter !== null ? Number(((xAfter - xBefore) / elapsed * 100).toFixed(1)) : null,
    wineServerCpuPercent: wineBefore !== null && wineAfter !== null ? Number(((wineAfter - wineBefore) / elapsed * 100).toFixed(1)) : null,
    hostPeakMemoryMiB: Number((Math.max(peak, usageAfter?.peakKiB ?? 0) / 1024).toFixed(1)),
  };
}

// Each route's frames since `since` ("relay +0, udp +0, 3 incomplete, direct +0").
async function routeGains(control, lines, sessionId, since) {
  const now = await routeCounts(control, lines, sessionId);
  const incomplete = now.udp.incomplete - since.udp.incomplete;
  return ROUTES.map((r) => `${r} +${now[r].frames - since[r].frames}${r === 'udp' && incomplete ? `, ${incomplete} incomplete` : ''}`).join(', ');
}

// What the host said on the relay since `mark` other than screen frames,
// with the host's end if it ended.
function announced(lines, mark) {
  const seen = new Map();
  for (const l of lines.lines) {
    const m = l.message;
    if (l.seq <= mark || isRelay('screen', 'screen.frame')(m)) continue;
    const what = m.type === 'relay' ? `${m.channel} ${m.payload?.kind}` : m.type;
    seen.set(what, (seen.get(what) ?? 0) + 1);
  }
  const said = seen.size ? `since the window showed the host sent ${[...seen].map(([k, n]) => `${k} x${n}`).join(', ')}`
    : 'since the window showed the host sent nothing else on its line';
  const ended = lines.hostExit();
  return ended === null ? said : `${said}; the host ended with exit code ${ended}`;
}
