// The road's summary on standard output: each step's verdict, then the
// figures as tables of what was measured against its target.
import path from 'node:path';

export function printSummary(summary, out) {
  console.log('\n=== support session summary');
  for (const s of summary.steps) {
    if (s.skipped) console.log(`  skip ${s.name}`);
    else console.log(`  ${s.ok ? 'ok  ' : 'FAIL'} ${s.name}${s.ok ? '' : `: ${s.error}`}`);
  }
  const f = summary.figures;
  if (f.inputApplied) console.log(`  input applied: ${f.inputApplied}`);
  if (f.chatDelivered) console.log(`  chat delivered: ${f.chatDelivered}`);
  printFigures(figureRows(f));
  if (f.fileTransfer) printFigures(fileRows(f.fileTransfer), 'file customer → operator');
  if (f.fileReceive) {
    printFigures([['file', f.fileReceive.bytes, 'B'], ['offer to saved and completed', f.fileReceive.seconds, 's'],
      ['saved as', f.fileReceive.savedAs, '']], 'file operator → customer');
  }
  if (f.directData) {
    const d = f.directData;
    printFigures([['input', d.input, ''], ['chat', d.chat, ''], ['file customer → operator', d.fileBytes, 'B'],
      ['time', d.fileSeconds, 's'], ['file bytes per second', d.fileBytesPerSecond, 'B/s', `${d.ceiling} B/s`],
      ['share of the ceiling', d.fileRatio, ''], ['file operator → customer', d.receivedBytes, 'B'],
      ['offer to complete', d.receivedSeconds, 's']], 'over the direct data channels');
  }
  if (f.direct) {
    printFigures([['frames over the direct data channel', f.direct.framesOverDirect, ''],
      ['"session.started" to the host\'s "ready" on attempt 1', f.direct.startedToReadyMs, 'ms'],
      ['commit to the first direct frame', f.direct.commitToFirstDirectFrameMs, 'ms'],
      ['peer dropped to frames on the relay', f.direct.dropToRelayFrameMs, 'ms'],
      ['peer dropped to direct again (attempt 2)', f.direct.dropToDirectAgainMs, 'ms']], 'direct route (recovery)');
  }
  const l = summary.launcher;
  if (l?.runId) {
    console.log(`  launcher: run ${l.runId} placed ${l.files.length} files (${l.files.join(', ')}), ` +
      `${l.brokerService} ${l.brokerInstalled ? 'installed' : 'missing'}; after support: exit ${l.exitCode}, ` +
      `broker service ${l.serviceRemoved ? 'removed' : 'kept'}, run folder ${l.folderRemoved ? 'removed' : 'kept'}`);
  }
  if (f.bench) printFigures(benchRows(f.bench), `benchmark, ${f.bench.seconds} s on a changing ${f.bench.frameSize} screen`);
  for (const [route, r] of Object.entries(f.routes ?? {})) {
    if (route === 'error') console.log(`  route benchmark: ${r}`);
    else printFigures([['frames per second', r.framesPerSecond, ''], ['time per frame', r.msPerFrame, 'ms'], ['bytes per frame', r.bytesPerFrame, 'B'],
      ['bytes per second', r.bytesPerSecond, 'B/s'], ['frames lost in reassembly', r.incompleteFrames, '']], `screen frames over ${route}, ${r.seconds} s`);
  }
  for (const [k, v] of Object.entries(summary.pictures)) console.log(`  picture ${k}: ${v}`);
  console.log(`  details: ${path.join(out, 'summary.json')}`);
}

// The summary's figures as [what, measured, unit, target] rows.
const figureRows = (f) => [
  ["customer's OK click to the first frame", f.confirmToFirstFrameMs, 'ms'],
  ['"session.started" to the first frame', f.startedToFirstFrameMs, 'ms', '500 ms'],
  ['frames received', f.framesReceived, ''],
  ['bytes per frame', f.bytesPerFrame, 'B'],
  ['host memory before support', f.hostMemoryBeforeSessionMiB, 'MiB'],
  ['a Wine program with one window', f.wineWindowProgramMiB, 'MiB'],
  ['host peak memory during the session', f.hostPeakMemoryMiB, 'MiB', '150 MB'],
];

const fileRows = (t) => [
  ['file', (t.bytes / 1048576).toFixed(0), 'MiB'],
  ['time', t.seconds, 's'],
  ['file bytes per second', t.fileBytesPerSecond, 'B/s'],
  ['relay bytes per second', t.wireBytesPerSecond, 'B/s', `${t.ceiling} B/s`],
  ['share of the ceiling', t.wireRatio, ''],
  ['host CPU', t.hostCpuPercent, '% of a core'],
];

const benchRows = (b) => [
  ['frames per second', b.framesPerSecond, '', '10'],
  ['bytes per frame', b.bytesPerFrame, 'B'],
  ['host CPU', b.hostCpuPercent, '% of a core'],
  ['X server CPU', b.xServerCpuPercent, '% of a core'],
  ['Wine server CPU', b.wineServerCpuPercent, '% of a core'],
  ['host peak memory', b.hostPeakMemoryMiB, 'MiB', '150 MB'],
];

// Rows whose figure is missing (a step that did not run) are left out.
function printFigures(rows, title = 'figures') {
  const table = [[title, 'measured', 'target'], ...rows
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([what, value, unit, target = '']) => [what, `${value}${unit ? ` ${unit}` : ''}`, target])];
  if (table.length < 2) return;
  const widths = [0, 1].map((c) => Math.max(...table.map((r) => r[c].length)));
  for (const [what, measured, target] of table) {
    console.log(`  ${what.padEnd(widths[0])}  ${measured.padStart(widths[1])}  ${target}`.trimEnd());
  }
}
