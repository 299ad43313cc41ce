// The operator ends support: the host registers again and shows the
// operator list.
import path from 'node:path';
import { newId } from '../../../devserver/operator/chat.mjs';
import { screenshot, waitWindow } from '../desk.mjs';
import { MAIN_TITLE, OPERATOR } from '../fixtures.mjs';
import { hostProcessUsage, mib } from '../processes.mjs';
import { relayInput } from '../relay-input.mjs';

export default {
  id: 'close',
  name: 'operator ends support; the host returns to the operator list',
  needs: 'request',
  async run(road) {
    const { o, control, lines, summary, sessionId, requestId } = road;
    const { send } = relayInput(road);
    if (road.passed.has('frames')) {
      summary.pictures.last = path.join(o.out, 'operator-last.png');
      await control.screen({ type: 'dev.screen.save', path: summary.pictures.last });
    }
    const usage = hostProcessUsage();
    if (usage) summary.figures.hostPeakMemoryMiB = mib(usage.peakKiB);
    const mark = lines.last;
    await send({ kind: 'screen.options', supportClose211: { version: 1, requestId, sessionId, nonce: newId() } });
    await lines.waitFor('a new registration', (m) => m.type === 'host.register', { after: mark, timeoutMs: 30000 });
    // The server's own record of the session ends only now: a
    // "session.ended" racing the close is another road.
    await control.session({ type: 'dev.session.end' }).catch(() => {});
    await lines.waitFor('a new operator list request', (m) => m.type === 'host.operators.list', { after: mark, timeoutMs: 20000 });
    await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 15000, 'the operator card after the session');
    summary.pictures.afterSession = await screenshot(path.join(o.out, 'operator-list-after.png'));
    return {};
  },
};
