// The road's budgets are judged on what was measured, and a missed one is
// said beside the step that measured it without failing that step.
//   node --test tools/e2e/session-road/budgets.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BUDGETS, describeVerdict, judgeBudgets, verdict } from './budgets.mjs';
import { StepRunner } from './step-runner.mjs';

test('each budget is met or missed on its own bound, and waits for its figure', () => {
  const cases = [
    ['firstFrame', { startedToFirstFrameMs: 596 }, false],
    ['firstFrame', { startedToFirstFrameMs: 500 }, true],
    ['firstFrame', {}, null],
    ['sessionMemory', { hostPeakMemoryMiB: 143.1 }, true],
    ['sessionMemory', { hostPeakMemoryMiB: 143.2 }, false],
    // The ceiling is the one the step measured against.
    ['relayFile', { fileTransfer: { wireBytesPerSecond: 131073, ceiling: 131072 } }, false],
    ['relayFile', { fileTransfer: { wireBytesPerSecond: 130563, ceiling: 131072 } }, true],
    ['relayFile', { fileTransfer: { wireBytesPerSecond: 130563 } }, null],
    ['benchFrames', { bench: { framesPerSecond: 9.22 } }, false],
    ['benchFrames', { bench: { framesPerSecond: 10 } }, true],
    ['benchFrames', { bench: { framesPerSecond: null } }, null],
  ];
  for (const [key, figures, met] of cases) {
    const v = verdict(BUDGETS[key], figures);
    assert.equal(v === null ? null : v.met, met, `${key} on ${JSON.stringify(figures)}`);
  }
  assert.equal(describeVerdict(verdict(BUDGETS.firstFrame, { startedToFirstFrameMs: 596 })),
    'MISSED "session.started" to the first frame: 596 ms, budget <= 500 ms');
  // The run measures no cause of a shortfall: none is named.
  assert.equal(describeVerdict(verdict(BUDGETS.benchFrames, { bench: { framesPerSecond: 9.2 } })),
    "MISSED frames per second on the changing screen: 9.2 frames/s, budget >= the default profile's 10");
  assert.deepEqual(judgeBudgets({ startedToFirstFrameMs: 103 }).map((v) => v.met), [true]);
});

test('a missed budget is printed after the step that measured it, which stays ok', async () => {
  const summary = { steps: [], figures: {}, pictures: {} };
  const road = { o: { budget: 0, skip: new Set(), check: true }, summary, passed: new Set() };
  const runner = new StepRunner(road);
  const printed = [];
  const log = console.log;
  console.log = (line) => printed.push(line);
  try {
    await runner.play({ id: 'register', name: 'registers', run: () => ({}) });
    await runner.play({ id: 'frames', name: 'frames', run: () => { summary.figures.startedToFirstFrameMs = 596; } });
    await runner.play({ id: 'close', name: 'close', run: () => { summary.figures.hostPeakMemoryMiB = 104; } });
  } finally {
    console.log = log;
  }
  assert.deepEqual(printed, [
    'road: ok   registers',
    'road: ok   frames',
    'road: MISSED "session.started" to the first frame: 596 ms, budget <= 500 ms',
    'road: ok   close',
    'road: met    host peak memory during the session: 104 MiB, budget <= 150 MB',
  ]);
  assert.deepEqual(summary.steps.map((s) => s.ok), [true, true, true]);
});
