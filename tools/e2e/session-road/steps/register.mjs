// The host registers with the server and asks for its operators; the
// customer sees the operator's card. The operator list's picture, and the
// host's memory before any support beside what Wine takes for the smallest
// program with a window (the desk).
import path from 'node:path';
import { until } from '../../road-waits.mjs';
import { readReport, screenshot, waitWindow } from '../desk.mjs';
import { MAIN_TITLE, OPERATOR } from '../fixtures.mjs';
import { hostProcessUsage, mib, processUsage } from '../processes.mjs';

// The card's label of the grade the server gives the operator (OPERATOR.grade).
const GRADE_8_LABEL = '도르미엘 총판';

export default {
  id: 'register',
  name: 'host registers and lists the operators',
  async run(road) {
    const { o, lines, summary, report } = road;
    const reg = await lines.waitFor('host.register', (m) => m.type === 'host.register', { timeoutMs: 60000 });
    await lines.waitFor('host.operators.list', (m) => m.type === 'host.operators.list', { after: 0, timeoutMs: 20000 });
    const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 20000, 'the operator card');
    await until('the desk window', () => readReport(report).ready, 15000);
    // The picture once the card shows the operator's grade, which the host
    // asks the grades API for after the list: its caption changes with it.
    await waitWindow(o.desk, MAIN_TITLE, GRADE_8_LABEL, 20000, "the operator card's grade");
    summary.pictures.operatorList = await screenshot(path.join(o.out, 'operator-list.png'));
    // Memory before support, beside the smallest Wine program with a
    // window (the desk) as what Wine itself takes.
    const idle = hostProcessUsage();
    const deskUsage = processUsage(path.basename(o.desk));
    if (idle) summary.figures.hostMemoryBeforeSessionMiB = mib(idle.rssKiB);
    if (deskUsage) summary.figures.wineWindowProgramMiB = mib(deskUsage.rssKiB);
    return { note: `device ${reg.message.deviceId}, card at ${card.x},${card.y}` };
  },
};
