#!/usr/bin/env bash
# The support session's figures: scripts/run's session road with its
# benchmark on a changing 1920x1080 screen of its own (VLN_RUN_BENCH), in a
# folder of its own (build/bench/session: prefix, acts' output, pictures),
# read back from the road's summary as the figure lines scripts/bench reads:
# every figure the road measured, also when a step failed, and a failed line
# for each failed step.
#   session_bench.sh [seconds on the changing screen, default 20]
# The road ends within a budget it prints (VLN_ROAD_BUDGET_S, by default 600 s
# plus seven times the benchmark's seconds: the benchmark measures the
# changing screen and then each of the three routes); should it not, the
# whole run is stopped a little later and the benchmark fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
budget=${VLN_ROAD_BUDGET_S:-$((600 + 7 * seconds))}
run_dir=$root/build/bench/session
# scripts/run builds first: on a built tree that takes seconds.
limit=$((budget + 300))
echo "session bench: the road's budget is $budget s; the run is stopped after $limit s"
VLN_RUN_BENCH=$seconds VLN_ROAD_BUDGET_S=$budget VLN_RUN_DIR=$run_dir env -u DISPLAY \
  timeout --kill-after=30 "$limit" bash "$root/scripts/run" session </dev/null
code=$?
summary=$run_dir/road/summary.json
if [ $code = 124 ] || [ $code = 137 ]; then
  printf 'failed\tsession road\tthe run did not end within %s s\n' "$limit"
elif [ $code != 0 ] && [ ! -f "$summary" ]; then
  printf 'failed\tsession road\tscripts/run ended with exit %s before the road wrote its summary\n' "$code"
fi
[ -f "$summary" ] || exit 1
node - "$summary" <<'JS'
const summary = JSON.parse(require('node:fs').readFileSync(process.argv[2], 'utf8'));
const f = summary.figures;
const b = f.bench ?? {};
const row = (what, value, unit, reference = '', referenceValue = '', target = '', note = '') => {
  if (value !== undefined && value !== null) console.log(['figure', what, value, unit, reference, referenceValue, target, note].join('\t'));
};
// A size the run did not see leaves the label without one.
const changing = (size) => (size ? `changing ${size}` : 'changing screen');
const routes = { relay: 'the relay', udp: 'the UDP relay', direct: 'the direct path' };
const carried = Object.entries(b.byRoute ?? {}).filter(([, n]) => n).map(([r, n]) => `${n} over ${routes[r]}`).join(', ');
row('session.started to the first frame', f.startedToFirstFrameMs, 'ms', 'budget', 500, '<= 1', 'a latency: grows with the load');
row("customer's OK click to the first frame", f.confirmToFirstFrameMs, 'ms');
row(`frames per second, ${changing(b.frameSize)}`, b.framesPerSecond, 'frames/s', "default profile's rate", 10, '>= 1',
  `${b.frames} frames in ${b.seconds} s: ${carried}`);
row(`bytes per frame, ${changing(b.frameSize)}`, b.bytesPerFrame, 'B');
const d = f.direct ?? {};
row('session.started to the host ready on the direct path', d.startedToReadyMs, 'ms', 'the first relay frame', f.startedToFirstFrameMs);
row('commit to the first frame over the direct path', d.commitToFirstDirectFrameMs, 'ms');
const t = f.fileTransfer ?? {};
row('file customer to operator, bytes on the relay', t.wireBytesPerSecond, 'B/s', "the relay's ceiling", t.ceiling, '<= 1');
row('host CPU while sending the file', t.hostCpuPercent, '% of a core');
row('host CPU', b.hostCpuPercent, '% of a core');
row('X server CPU', b.xServerCpuPercent, '% of a core');
row('Wine server CPU', b.wineServerCpuPercent, '% of a core');
// The budget is 150 MB: 143.1 MiB.
row('host peak memory, resident', b.hostPeakMemoryMiB, 'MiB', 'budget 150 MB', 143.1, '<= 1');
row('host memory before support', f.hostMemoryBeforeSessionMiB, 'MiB', 'a one-window Wine program', f.wineWindowProgramMiB);
for (const [route, name] of Object.entries(routes)) {
  const r = f.routes?.[route];
  row(`screen frames per second over ${name}, ${changing(r?.frameSize || b.frameSize)}`, r?.framesPerSecond, 'frames/s');
}
// Each step that failed, with what it said (a step that needed it says so).
const failed = (what, why) => console.log(['failed', what, String(why).replace(/\s+/g, ' ')].join('\t'));
for (const s of summary.steps) if (s.ok === false) failed(`session road, step ${s.id ?? s.name}`, `${s.name}: ${s.error}`);
if (f.routes?.error) failed('session road: the route benchmark', f.routes.error);
JS
[ $code = 0 ]
