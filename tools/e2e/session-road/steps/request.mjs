// The customer clicks the operator's card and confirms the request; the
// operator accepts, and the host shows a running session.
import path from 'node:path';
import { StepFailed, until } from '../../road-waits.mjs';
import { centre, clickAt, findWindow, screenshot, waitWindow, windowsOf } from '../desk.mjs';
import { MAIN_TITLE, OPERATOR, REQUEST_BOX } from '../fixtures.mjs';

export default {
  id: 'request',
  name: 'customer clicks the operator and confirms; the session starts',
  needs: 'register',
  async run(road) {
    const { o, control, lines, summary } = road;
    const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 5000, 'the operator card');
    await clickAt(...centre(card));
    let ok = await until('the request prompt did not appear', async () =>
      (await findWindow(o.desk, REQUEST_BOX, '확인')) ?? (await findWindow(o.desk, REQUEST_BOX, 'OK')), 10000, 200);
    summary.pictures.requestPrompt = await screenshot(path.join(o.out, 'request-prompt.png'));
    road.confirmedAt = Date.now();
    await clickAt(...centre(ok));
    const req = await lines.waitFor('host.request', (m) => m.type === 'host.request');
    if (req.message.operatorId !== OPERATOR.id || req.message.consent !== true) throw new StepFailed(`bad host.request ${JSON.stringify(req.message)}`);
    const acceptedAt = Date.now();
    const accepted = await control.session({ type: 'dev.session.accept' });
    ({ sessionId: road.sessionId, requestId: road.requestId } = accepted);
    const { sessionId, requestId } = road;
    const answer = await lines.waitFor('session.accept', (m) => m.type === 'session.accept' && m.sessionId === sessionId);
    summary.figures.confirmToRequestMs = req.time - road.confirmedAt;
    summary.figures.offerToAnswerMs = answer.time - acceptedAt;
    // What the customer sees once support runs: the main window minimised,
    // the support indicator with its end button, the request no longer
    // cancellable, support endable.
    await until('the host did not show a running session', async () => {
      const tops = await windowsOf(o.desk, '');
      const main = tops.find((t) => t.className === 'vlnNativeHost');
      const indicator = tops.find((t) => t.className === 'vlnSupportIndicator');
      const child = (text) => main?.children.find((c) => c.text === text);
      return main?.iconic && indicator?.visible && indicator.children.some((c) => c.text === '지원 종료' && c.enabled) &&
        child('요청 취소')?.enabled === false && child('원격지원 종료')?.enabled === true;
    }, 10000, 300);
    return { note: `request ${requestId.slice(0, 8)}…, session ${sessionId.slice(0, 8)}…` };
  },
};
