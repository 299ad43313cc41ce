// The road's summary on standard output: each step's verdict and the
// budgets' (met or MISSED), then the figures as tables of what was measured
// against its target, and the pictures the road saved.
import path from 'node:path';
import { BUDGETS, describeVerdict, verdict } from './budgets.mjs';

export function printSummary(summary, out) {
  console.log('\n=== support session summary');
  for (const s of summary.steps) {
    if (s.skipped) console.log(`  skip ${s.name}`);
    else console.log(`  ${s.ok ? 'ok  ' : 'FAIL'} ${s.name}${s.ok ? '' : `: ${s.error}`}`);
  }
  if (summary.budgets?.length) {
    console.log('  budgets (a missed one leaves its step\'s verdict alone):');
    for (const v of summary.budgets) console.log(`    ${describeVerdict(v)}`);
  }
  const f = summary.figures;
  if (f.inputApplied) console.log(`  input applied: ${f.inputApplied}`);
  if (f.chatDelivered) console.log(`  chat delivered: ${f.chatDelivered}`);
  printFigures(figureRows(f), f);
  if (f.fileTransfer) printFigures(fileRows(f.fileTransfer), f, 'file customer → operator');
  if (f.fileReceive) {
    printFigures([['file', f.fileReceive.bytes, 'B'], ['offer to saved and completed', f.fileReceive.seconds, 's'],
      ['saved as', f.fileReceive.savedAs, '']], f, 'file operator → customer');
  }
  if (f.directData) {
    const d = f.directData;
    printFigures([['input', d.input, ''], ['chat', d.chat, ''], ['file customer → operator', d.fileBytes, 'B'],
      ['time', d.fileSeconds, 's'], ['file bytes per second', d.fileBytesPerSecond, 'B/s', `ceiling ${d.ceiling} B/s`],
      ['share of the ceiling', d.fileRatio, ''], ['file operator → customer', d.receivedBytes, 'B'],
      ['offer to complete', d.receivedSeconds, 's']], f, 'over the direct data channels');
  }
  if (f.direct) {
    printFigures([['frames over the direct data channel', f.direct.framesOverDirect, ''],
      ['"session.started" to the host\'s "ready" on attempt 1', f.direct.startedToReadyMs, 'ms'],
      ['commit to the first direct frame', f.direct.commitToFirstDirectFrameMs, 'ms'],
      ['peer dropped to frames on the relay', f.direct.dropToRelayFrameMs, 'ms'],
      ['peer dropped to direct again (attempt 2)', f.direct.dropToDirectAgainMs, 'ms']], f, 'direct route (recovery)');
  }
  const l = summary.launcher;
  if (l?.runId) {
    console.log(`  launcher: run ${l.runId} placed ${l.files.length} files (${l.files.join(', ')}), ` +
      `${l.brokerService} ${l.brokerInstalled ? 'installed' : 'missing'}; after support: exit ${l.exitCode}, ` +
      `broker service ${l.serviceRemoved ? 'removed' : 'kept'}, run folder ${l.folderRemoved ? 'removed' : 'kept'}`);
  }
  if (f.bench) printFigures(benchRows(f.bench), f, `benchmark, ${f.bench.seconds} s on a changing ${f.bench.frameSize} screen`);
  for (const [route, r] of Object.entries(f.routes ?? {})) {
    if (route === 'error') console.log(`  route benchmark: ${r}`);
    else printFigures([['frames per second', r.framesPerSecond, ''], ['time per frame', r.msPerFrame, 'ms'], ['bytes per frame', r.bytesPerFrame, 'B'],
      ['bytes per second', r.bytesPerSecond, 'B/s'], ['frames lost in reassembly', r.incompleteFrames, '']], f, `screen frames over ${route}, ${r.seconds} s`);
  }
  const pictures = labelPictures(summary.pictures);
  for (const [kind, heading] of [[OPERATOR_FRAME, 'pictures the operator decoded (its frames)'],
    [SCREENSHOT, 'screenshots of the X display (the customer\'s screen)']]) {
    const these = Object.entries(pictures).filter(([, p]) => p.kind === kind);
    if (!these.length) continue;
    console.log(`  ${heading}:`);
    for (const [k, p] of these) console.log(`    ${k}: ${p.file}`);
  }
  console.log(`  details: ${path.join(out, 'summary.json')}`);
}

// The summary's figures as [what, measured, unit, target] rows.
const figureRows = (f) => [
  ["customer's OK click to the first frame", f.confirmToFirstFrameMs, 'ms'],
  ['"session.started" to the first frame', f.startedToFirstFrameMs, 'ms', BUDGETS.firstFrame],
  ['frames received', f.framesReceived, ''],
  ['bytes per frame', f.bytesPerFrame, 'B'],
  ['host memory before support', f.hostMemoryBeforeSessionMiB, 'MiB'],
  ['a Wine program with one window', f.wineWindowProgramMiB, 'MiB'],
  ['host peak memory during the session', f.hostPeakMemoryMiB, 'MiB', BUDGETS.sessionMemory],
];

const fileRows = (t) => [
  ['file', (t.bytes / 1048576).toFixed(0), 'MiB'],
  ['time', t.seconds, 's'],
  ['file bytes per second', t.fileBytesPerSecond, 'B/s'],
  ['relay bytes per second', t.wireBytesPerSecond, 'B/s', BUDGETS.relayFile],
  ['share of the ceiling', t.wireRatio, ''],
  ['host CPU', t.hostCpuPercent, '% of a core'],
];

const benchRows = (b) => [
  ['frames per second', b.framesPerSecond, '', BUDGETS.benchFrames],
  ['bytes per frame', b.bytesPerFrame, 'B'],
  ['host CPU', b.hostCpuPercent, '% of a core'],
  ['X server CPU', b.xServerCpuPercent, '% of a core'],
  ['Wine server CPU', b.wineServerCpuPercent, '% of a core'],
  ['host peak memory', b.hostPeakMemoryMiB, 'MiB', BUDGETS.benchMemory],
];

// Rows whose figure is missing (a step that did not run) are left out. A
// row's target is a text, or one of the budgets, judged on the figures.
function printFigures(rows, figures, title = 'figures') {
  const targetCell = (target) => {
    if (typeof target === 'string') return target;
    const v = verdict(target, figures);
    return v ? `${v.target} ${v.met ? 'met' : 'MISSED'}` : '';
  };
  const table = [[title, 'measured', 'target'], ...rows
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([what, value, unit, target = '']) => [what, `${value}${unit ? ` ${unit}` : ''}`, targetCell(target)])];
  if (table.length < 2) return;
  const widths = [0, 1].map((c) => Math.max(...table.map((r) => r[c].length)));
  for (const [what, measured, target] of table) {
    console.log(`  ${what.padEnd(widths[0])}  ${measured.padStart(widths[1])}  ${target}`.trimEnd());
  }
}

// What each picture shows: the frames the operator's side decoded (the
// first frame, saved by the frames step, and the operator's canvas at the
// end of support, by the close step); every other picture is a screenshot
// of the X display, where the customer's windows are.
const OPERATOR_FRAME = 'frame the operator decoded';
const SCREENSHOT = 'screenshot of the X display';
const OPERATOR_FRAMES = new Set(['first', 'last']);

// The summary's pictures with what each shows: { key: { file, kind } }.
export const labelPictures = (pictures) => Object.fromEntries(Object.entries(pictures)
  .map(([k, file]) => [k, { file, kind: OPERATOR_FRAMES.has(k) ? OPERATOR_FRAME : SCREENSHOT }]));
