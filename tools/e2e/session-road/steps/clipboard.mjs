// The operator reads the customer's clipboard (the text the desk put there).
import { StepFailed } from '../../road-waits.mjs';
import { newId } from '../../../devserver/operator/chat.mjs';
import { isRelay } from '../host-lines.mjs';
import { relayInput } from '../relay-input.mjs';

export default {
  id: 'clipboard',
  name: 'operator reads the clipboard',
  needs: 'frames',
  async run(road) {
    const { lines, clipboardText } = road;
    const { send, gated } = relayInput(road);
    const hello = newId();
    const mark = lines.last;
    await send({ kind: 'clipboard.hello', token: hello });
    await lines.waitFor('clipboard.ready', (m) => isRelay('control', 'clipboard.ready')(m) && m.payload.token === hello, { after: mark, timeoutMs: 10000 });
    const get = newId();
    await gated({ kind: 'clipboard.get', token: get });
    const result = await lines.waitFor('clipboard.result', (m) => isRelay('control', 'clipboard.result')(m) && m.payload.token === get, { after: mark, timeoutMs: 10000 });
    if (result.message.payload.ok !== true || result.message.payload.text !== clipboardText) {
      throw new StepFailed(`clipboard.result ${JSON.stringify(result.message.payload)}; expected "${clipboardText}"`);
    }
    return { note: `"${clipboardText}"` };
  },
};
