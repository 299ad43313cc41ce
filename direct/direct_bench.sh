#!/usr/bin/env bash
# Screen frames over each route of one support session, and files over the
# direct path: the session road (tools/e2e/session-road.mjs) on a display of
# its own (1280x800, or VLN_XVFB_SCREEN), with a window repainting it all over 30 times a second,
# the frames measured for SECONDS on the relay, the UDP relay and the direct
# path in turn; then the figure lines scripts/bench reads. Frames go through
# the real host under Wine: Wine's slow thread wake-ups are part of what the
# figures show (rtc/rtc_bench.sh has the data channels' own figures natively,
# the file engine's native bound follows here). The direct path needs an
# interface besides loopback: the operator's WebRTC peer offers no loopback
# candidates, so inside a network namespace with only lo it never connects.
# The simulated operator decodes whole pictures in JavaScript on the
# server's one event loop; on a loaded machine a 1920x1080 screen
# (VLN_XVFB_SCREEN=1920x1080x24) sends more than it can decode, and it then
# draws only the newest picture waiting and counts the others as undecoded
# (the frame counts of the routes are the frames that arrived). The road
# ends within a budget it prints (VLN_ROAD_BUDGET_S, by default 600 s plus
# seven times the seconds per route).
#   direct/direct_bench.sh [seconds per route, default 15]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
budget=${VLN_ROAD_BUDGET_S:-$((600 + 7 * seconds))}
echo "direct bench: the road's budget is $budget s"
win=$root/build/windows
work=$root/build/bench/direct
mkdir -p "$work"
for target in VLN-Host-local vln_exitcode vln_trust_ca vln_e2e_desk; do
  cmake --build --preset windows --target "$target" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
done
export VLN_SESSION_DIR="$work/session" VLN_XVFB_SCREEN=${VLN_XVFB_SCREEN:-1280x800x24}
source "$root/scripts/wine-session.sh"
trap vln_session_stop EXIT
vln_session_start </dev/null >"$work/session.log" 2>&1 || { cat "$work/session.log"; exit 1; }
wine reg add 'HKCU\Software\Wine\AppDefaults\VLN-Host.exe\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
rm -rf "$work/road"
node "$root/tools/e2e/session-road.mjs" --host "$win/bin-local/VLN-Host.exe" --bin "$win/bin" \
  --desk "$win/bin-e2e/vln-e2e-desk.exe" --out "$work/road" --bench "$seconds" --budget "$budget" \
  --skip input,chat,clipboard,files,files-in,offers,endprompt >"$work/road.log" 2>&1
road=$?
node - "$work/road/summary.json" <<'JS'
const summary = JSON.parse(require('node:fs').readFileSync(process.argv[2], 'utf8'));
const f = summary.figures;
const row = (what, value, unit, reference = '', referenceValue = '', target = '', note = '') => {
  if (value !== undefined && value !== null) console.log(['figure', what, value, unit, reference, referenceValue, target, note].join('\t'));
};
const failed = (what, why) => console.log(['failed', what, String(why).replace(/\s+/g, ' ')].join('\t'));
for (const s of summary.steps) if (s.ok === false) failed(`direct bench road, step ${s.id ?? s.name}`, `${s.name}: ${s.error}`);
const r = f.routes ?? {};
if (r.error) failed('direct bench road: the route benchmark', r.error);
const size = f.bench?.frameSize ?? '';
row(`screen frames per second over the relay, changing ${size}`, r.relay?.framesPerSecond, 'frames/s', "default profile's rate", 10, '>= 1');
for (const [route, name] of [['udp', 'the UDP relay'], ['direct', 'the direct path']]) {
  const x = r[route];
  if (!x) continue;
  row(`screen frames per second over ${name}`, x.framesPerSecond, 'frames/s', 'the relay, same run', r.relay?.framesPerSecond);
  row(`bytes per second of screen frames over ${name}`, x.bytesPerSecond, 'B/s', 'the relay, same run', r.relay?.bytesPerSecond);
}
for (const [route, name] of [['relay', 'the relay'], ['udp', 'the UDP relay'], ['direct', 'the direct path']]) {
  row(`time per frame over ${name}`, r[route]?.msPerFrame, 'ms');
  row(`bytes per frame over ${name}`, r[route]?.bytesPerFrame, 'B');
}
row('UDP frames given up with fragments missing', r.udp?.incompleteFrames, 'frames', 'frames that arrived', r.udp?.frames);
const d = f.direct ?? {};
if (d.startedToReadyMs !== undefined && d.commitToFirstDirectFrameMs !== undefined) {
  row('session.started to the first direct frame (host ready, then commit to frame)', d.startedToReadyMs + d.commitToFirstDirectFrameMs,
    'ms', 'the first relay frame', f.startedToFirstFrameMs);
}
const x = f.directData ?? {};
row('file customer to operator over the direct path', x.fileBytesPerSecond, 'B/s', 'the engine ceiling, 16 x 16 KiB per 20 ms pump', x.ceiling);
row('file customer to operator over the direct path', x.fileBytesPerSecond, 'B/s', 'the flow window, 64 KiB per 20 ms pump', 65536 * 50);
JS
# The file engine's own bound natively (optimised build, no sanitizers):
# what the direct route's file figure would be without Wine and the network.
pump=$root/build/native-release/files/transfer_pump_bench
if [ ! -x "$pump" ]; then
  { cmake --preset native-release && cmake --build --preset native-release --target transfer_pump_bench; } \
    >"$work/native-build.log" 2>&1 || { tail -n 30 "$work/native-build.log"; exit 1; }
fi
"$pump" || road=1
[ $road = 0 ] || echo "direct_bench: a step failed (see $work/road.log)"
exit $road
