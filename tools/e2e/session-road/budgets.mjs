// The road's budgets: figures with a bound they are to keep. A budget is
// judged as soon as its figure is measured, met or MISSED, and a missed one
// leaves its step's verdict alone: the step judges what the host did, the
// budget how fast it did it, which moves with the machine's load.

// 150 MB, the host's memory budget, in the MiB the figures are given in.
const MEMORY_BUDGET_MIB = Number((150e6 / 1048576).toFixed(1));

// Each budget: its figure in the summary's figures, the bound (atMost or
// atLeast, a number or what the figures say it is) and how the bound reads.
export const BUDGETS = {
  firstFrame: {
    what: '"session.started" to the first frame', unit: 'ms', of: (f) => f.startedToFirstFrameMs,
    atMost: 500, label: '500 ms',
  },
  sessionMemory: {
    what: 'host peak memory during the session', unit: 'MiB', of: (f) => f.hostPeakMemoryMiB,
    atMost: MEMORY_BUDGET_MIB, label: '150 MB',
  },
  relayFile: {
    what: 'file customer → operator, relay bytes per second', unit: 'B/s', of: (f) => f.fileTransfer?.wireBytesPerSecond,
    atMost: (f) => f.fileTransfer?.ceiling, label: (f) => `the relay's ceiling ${f.fileTransfer?.ceiling} B/s`,
  },
  benchFrames: {
    what: 'frames per second on the changing screen', unit: 'frames/s', of: (f) => f.bench?.framesPerSecond,
    atLeast: 10, label: "the default profile's 10",
  },
  benchMemory: {
    what: 'host peak memory on the changing screen', unit: 'MiB', of: (f) => f.bench?.hostPeakMemoryMiB,
    atMost: MEMORY_BUDGET_MIB, label: '150 MB',
  },
};

const valueOf = (bound, figures) => (typeof bound === 'function' ? bound(figures) : bound);
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// The budget's verdict on these figures, or null while its figure (or its
// bound) is not measured: { what, measured, unit, target, met }.
export function verdict(budget, figures) {
  const measured = budget.of(figures);
  const bound = valueOf(budget.atMost ?? budget.atLeast, figures);
  if (!isNumber(measured) || !isNumber(bound)) return null;
  const met = budget.atMost !== undefined ? measured <= bound : measured >= bound;
  return {
    what: budget.what, measured, unit: budget.unit, target: `${budget.atMost !== undefined ? '<=' : '>='} ${valueOf(budget.label, figures)}`,
    met,
  };
}

// Every budget whose figure was measured, in the order above.
export const judgeBudgets = (figures) => Object.values(BUDGETS).map((b) => verdict(b, figures)).filter(Boolean);

// 'MISSED "session.started" to the first frame: 596 ms, budget <= 500 ms'.
export const describeVerdict = (v) =>
  `${v.met ? 'met   ' : 'MISSED'} ${v.what}: ${v.measured} ${v.unit}, budget ${v.target}`;
