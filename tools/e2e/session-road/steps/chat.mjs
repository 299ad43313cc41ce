// Chat both ways: the operator's text, which the host acknowledges, and
// the customer's, typed in the real chat window.
import path from 'node:path';
import { until } from '../../road-waits.mjs';
import { centre, clickAt, findWindow, run, screenshot, waitWindow, windowsOf } from '../desk.mjs';
import { MAIN_TITLE } from '../fixtures.mjs';
import { operatorChat } from '../operator-chat.mjs';
import { relayInput } from '../relay-input.mjs';

const CHAT_TITLE = '벨노르 · 채팅';
const CUSTOMER_CHAT = 'hello from the customer';
const OPERATOR_CHAT = '안녕하세요, 상담원입니다.';

export default {
  id: 'chat',
  name: 'chat both ways, acknowledged',
  needs: 'request',
  async run(road) {
    const { o, lines, summary, sessionId, requestId } = road;
    const { send } = relayInput(road);
    // Operator to customer: the host acknowledges.
    const { chat, feed } = await operatorChat(lines, { requestId, sessionId, send, text: OPERATOR_CHAT });
    // Customer to operator: typed in the real chat window and sent.
    let win = await findWindow(o.desk, CHAT_TITLE);
    if (!win) {
      const button = await waitWindow(o.desk, MAIN_TITLE, '채팅', 5000, 'the chat button');
      await clickAt(...centre(button));
      win = await waitWindow(o.desk, CHAT_TITLE, '', 10000, 'the chat window');
    }
    summary.pictures.chat = await screenshot(path.join(o.out, 'chat.png'));
    const sendButton = await waitWindow(o.desk, CHAT_TITLE, '보내기', 5000, 'the chat send button');
    // The input box sits left of the send button.
    await clickAt(sendButton.x - 60, sendButton.y + Math.round(sendButton.height / 2));
    await run('xdotool', ['type', '--delay', '30', CUSTOMER_CHAT]);
    await clickAt(...centre(sendButton));
    const text = await until('the customer\'s text did not reach the operator', async () => {
      await feed();
      return chat.received.find((m) => m.operation === 'text' && m.text === CUSTOMER_CHAT);
    }, 15000);
    // The simulated operator acknowledges it at once (ChatOperator): the
    // customer's chat window shows the operator's text and marks the
    // customer's own delivered.
    await until('the chat window does not show the operator\'s text and the customer\'s delivered', async () => {
      const [chatWindow] = await windowsOf(o.desk, 'VLNSessionChat211');
      return chatWindow?.children.some((c) => c.text.includes(OPERATOR_CHAT) &&
        c.text.includes(`나 · 전달됨 | ${CUSTOMER_CHAT}`));
    }, 10000, 300);
    summary.figures.chatDelivered = `operator→customer acknowledged by the host, customer→operator "${text.text}" delivered and acknowledged`;
    chat.close();
    return { note: 'both ways' };
  },
};
