#!/usr/bin/env bash
# The support session's figures: scripts/run's road with its benchmark on a
# changing 1920x1080 screen of its own (VLN_RUN_BENCH), read back from the
# road's summary as the figure lines scripts/bench reads.
#   session_bench.sh [seconds on the changing screen, default 20]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
VLN_RUN_BENCH=${1:-20} env -u DISPLAY bash "$root/scripts/run" </dev/null || exit 1
node - "$root/build/run/road/summary.json" <<'JS'
const summary = JSON.parse(require('node:fs').readFileSync(process.argv[2], 'utf8'));
const f = summary.figures;
const b = f.bench ?? {};
const row = (what, value, unit, reference = '', referenceValue = '', target = '') => {
  if (value !== undefined && value !== null) console.log(['figure', what, value, unit, reference, referenceValue, target].join('\t'));
};
row('session.started to the first frame', f.startedToFirstFrameMs, 'ms', 'budget', 500, '<= 1');
row("customer's OK click to the first frame", f.confirmToFirstFrameMs, 'ms');
row(`frames per second, changing ${b.frameSize}`, b.framesPerSecond, 'frames/s', "default profile's rate", 10, '>= 1');
row(`bytes per frame, changing ${b.frameSize}`, b.bytesPerFrame, 'B');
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
JS
