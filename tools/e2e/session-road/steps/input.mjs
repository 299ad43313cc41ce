// The operator clicks into the customer's test window and types, on the relay.
import { until } from '../../road-waits.mjs';
import { keysOf, readReport } from '../desk.mjs';
import { relayInput } from '../relay-input.mjs';

const TYPED = 'vln 2026 e2e';

export default {
  id: 'input',
  name: 'operator clicks into the test window and types',
  needs: 'frames',
  async run(road) {
    const { lines, summary, report, deskRect } = road;
    const { gated } = relayInput(road);
    await lines.pull();
    const x = deskRect.x + Math.round(deskRect.width / 2);
    const y = deskRect.y + Math.round(deskRect.height / 4);
    await gated({ kind: 'mouse.move', x, y });
    await gated({ kind: 'mouse.down', x, y, button: 'left' });
    await gated({ kind: 'mouse.up', x, y, button: 'left' });
    const clicked = await until('the click did not land in the test window', () => {
      const r = readReport(report);
      return r.clicks.find(([cx, cy]) => Math.abs(cx - x) <= 2 && Math.abs(cy - y) <= 2);
    }, 10000);
    for (const vk of keysOf(TYPED)) {
      await gated({ kind: 'key.down', vk });
      await gated({ kind: 'key.up', vk });
    }
    await until(`typed text did not arrive (got "${readReport(report).typed}")`, () => readReport(report).typed === TYPED, 15000);
    summary.figures.inputApplied = `click at ${clicked.join(',')}, typed "${TYPED}"`;
    return { note: summary.figures.inputApplied };
  },
};
