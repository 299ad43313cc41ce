// The customer asks to end support; the operator answers "continue" and
// the prompt closes.
import path from 'node:path';
import { StepFailed } from '../../road-waits.mjs';
import { centre, clickAt, findWindow, screenshot, waitWindow } from '../desk.mjs';
import { isRelay } from '../host-lines.mjs';
import { relayInput } from '../relay-input.mjs';

export default {
  id: 'endprompt',
  name: 'customer asks to end; the operator answers "continue"',
  needs: 'request',
  async run(road) {
    const { o, lines, summary, sessionId, requestId } = road;
    const { gated } = relayInput(road);
    const mark = lines.last;
    // While support runs the main window may be minimised: the support
    // indicator's button ends support then.
    const button = await waitWindow(o.desk, '', '=지원 종료', 5000, 'an end-support button');
    await clickAt(...centre(button));
    const open = await lines.waitFor('the end-support prompt', (m) => isRelay('control', 'screen.options.applied')(m) &&
      m.payload.supportEndConfirmation209?.phase === 'open', { after: mark, timeoutMs: 15000 });
    summary.pictures.endPrompt = await screenshot(path.join(o.out, 'end-prompt.png'));
    const { promptId } = open.message.payload.supportEndConfirmation209;
    await gated({ kind: 'screen.options', supportEndDecision209: { decision: 'continue', promptId, requestId, sessionId } });
    try {
      await lines.waitFor('the prompt closing', (m) => isRelay('control', 'screen.options.applied')(m) &&
        m.payload.supportEndConfirmation209?.phase === 'closed' && m.payload.supportEndConfirmation209?.promptId === promptId,
      { after: open.seq, timeoutMs: 10000 });
    } catch (err) {
      // The customer keeps the session from the prompt itself, so the road can go on.
      const keep = await findWindow(o.desk, '벨노르 원격지원', '=계속 지원');
      if (keep) await clickAt(...centre(keep));
      throw new StepFailed(`the operator's answer did not close the prompt (${err.message})`);
    }
    return { note: `prompt ${promptId.slice(0, 8)}… answered` };
  },
};
