// The simulated operator's chat with the host.
import { ChatOperator } from '../../devserver/operator/chat.mjs';
import { until } from '../road-waits.mjs';

// The simulated operator's chat: the hello/ready handshake and one text the
// host acknowledges. send carries the operator's payloads (the relay or a
// data channel); the host's answers are read from its relayed lines.
export async function operatorChat(lines, { requestId, sessionId, send, text }) {
  const chat = new ChatOperator({ requestId, sessionId, send: (payload) => { send(payload); } });
  let fed = lines.last;
  const feed = async () => {
    await lines.pull();
    for (const l of lines.lines.filter((m) => m.seq > fed)) {
      fed = l.seq;
      if (l.message.type === 'relay' && l.message.channel === 'control') chat.onHostPayload(l.message.payload);
    }
  };
  chat.act({ do: 'hello' });
  await until('the chat handshake did not finish', async () => { await feed(); return chat.ready; }, 15000);
  const [textId] = chat.act({ do: 'text', text });
  await until(`the host did not acknowledge the operator's text "${text}"`, async () => {
    await feed();
    return chat.received.find((m) => m.operation === 'ack' && m.id === textId);
  }, 15000);
  return { chat, feed };
}
