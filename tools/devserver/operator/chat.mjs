// The simulated operator's side of the session chat (chat211): payloads
// "screen.options" out and "screen.options.applied" in, the hello/ready
// handshake, acknowledgements of the host's texts, and texts of its own.
// By default it follows the rules; on request it misbehaves (late or missing
// acknowledgements, duplicates, bursts, over-long and invalid texts, foreign
// sessions) so tests can watch the host refuse.
//
// A ChatOperator serves one session. The session road gives it a send
// function that carries an operator control payload to the host (wrapped in
// {"type":"relay","channel":"control","sessionId",...}) and hands it every
// control payload the host relays; onHostPayload says whether it was chat.
import { randomBytes } from 'node:crypto';

const OPERATIONS = ['hello', 'ready', 'text', 'ack'];
const HEX32 = /^[0-9a-f]{32}$/;
const ID = /^[A-Za-z0-9._-]{1,128}$/;

export const newId = () => randomBytes(16).toString('hex');

// The text rule both sides apply: 1..4096 UTF-8 bytes, at most 1000 code
// points, no control characters but tab, LF and CR, no DEL, no lone
// surrogates.
export function isChatText(text) {
  if (typeof text !== 'string' || text.length === 0) return false;
  if (Buffer.byteLength(text, 'utf8') > 4096) return false;
  let count = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp >= 0xd800 && cp <= 0xdfff) return false;
    if ((cp < 0x20 && cp !== 9 && cp !== 10 && cp !== 13) || cp === 0x7f) return false;
    if (++count > 1000) return false;
  }
  return true;
}

// The host's chat message, or null when the payload is not exactly one.
export function parseHostChat(payload) {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return null;
  const keys = Object.keys(payload);
  if (keys.length !== 2 || payload.kind !== 'screen.options.applied' || !('chat211' in payload)) return null;
  const c = payload.chat211;
  if (!c || typeof c !== 'object' || Array.isArray(c)) return null;
  if (c.version !== 1 || !OPERATIONS.includes(c.operation)) return null;
  const isText = c.operation === 'text';
  if (Object.keys(c).length !== (isText ? 6 : 5) || isText !== ('text' in c)) return null;
  for (const k of ['requestId', 'sessionId', 'id']) if (typeof c[k] !== 'string') return null;
  if (!ID.test(c.requestId) || !ID.test(c.sessionId) || !HEX32.test(c.id)) return null;
  if (isText && !isChatText(c.text)) return null;
  return { operation: c.operation, requestId: c.requestId, sessionId: c.sessionId, id: c.id, text: c.text ?? '' };
}

export function isHostChatPayload(payload) {
  return !!payload && typeof payload === 'object' && payload.kind === 'screen.options.applied' && 'chat211' in payload;
}

export class ChatOperator {
  // behaviour: answerHello (true), ackDelayMs (0), acks ('once' | 'none' |
  // 'twice'), sayHelloOnStart (false).
  constructor({ requestId, sessionId, send, onEvent = () => {}, behaviour = {} }) {
    this.requestId = requestId;
    this.sessionId = sessionId;
    this.sendPayload = send;
    this.onEvent = onEvent;
    this.behaviour = { answerHello: true, ackDelayMs: 0, acks: 'once', ...behaviour };
    this.ready = false;
    this.helloId = '';
    this.received = []; // host messages in arrival order
    this.timers = new Set();
    this.closed = false;
  }

  close() {
    this.closed = true;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  // Sends one chat211 message; fields may be bent by a misbehaving command.
  sendChat(operation, { id = newId(), text, requestId = this.requestId, sessionId = this.sessionId } = {}) {
    if (this.closed) return id;
    const chat211 = { version: 1, operation, requestId, sessionId, id };
    if (operation === 'text') chat211.text = text;
    this.sendPayload({ kind: 'screen.options', chat211 });
    return id;
  }

  later(ms, fn) {
    if (ms <= 0) return fn();
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.closed) fn();
    }, ms);
    this.timers.add(t);
  }

  // true when the payload was a chat payload (valid or not).
  onHostPayload(payload) {
    if (!isHostChatPayload(payload)) return false;
    const m = parseHostChat(payload);
    const mine = m && m.requestId === this.requestId && m.sessionId === this.sessionId;
    this.onEvent({ event: 'seen', valid: !!mine, ...(m ?? {}) });
    if (!mine) return true;
    this.received.push(m);
    switch (m.operation) {
      case 'hello':
        if (this.behaviour.answerHello) {
          this.ready = true;
          this.sendChat('ready', { id: m.id });
        }
        break;
      case 'ready':
        if (this.helloId && m.id === this.helloId) this.ready = true;
        break;
      case 'text': {
        if (!this.ready) break;
        const copies = { none: 0, once: 1, twice: 2 }[this.behaviour.acks] ?? 1;
        for (let i = 0; i < copies; i++) this.later(this.behaviour.ackDelayMs, () => this.sendChat('ack', { id: m.id }));
        break;
      }
      default:
        break;
    }
    return true;
  }

  // One scripted step: {do: "hello" | "text" | "ack" | "duplicate" | "burst"
  // | "overlong" | "invalid" | "foreign" | "set", ...}. Returns the ids sent.
  act(command) {
    const ids = [];
    switch (command.do) {
      case 'hello':
        this.helloId = this.sendChat('hello', { id: command.id ?? newId() });
        ids.push(this.helloId);
        break;
      case 'text':
        ids.push(this.sendChat('text', { id: command.id ?? newId(), text: command.text }));
        break;
      case 'ack':
        ids.push(this.sendChat('ack', { id: command.id }));
        break;
      case 'duplicate': {
        // The same text id again, as a relay that delivered twice would.
        const id = command.id ?? newId();
        const copies = command.copies ?? 2;
        for (let i = 0; i < copies; i++) this.later(i * (command.spacingMs ?? 50), () => this.sendChat('text', { id, text: command.text }));
        ids.push(id);
        break;
      }
      case 'burst': {
        const count = command.count ?? 12;
        for (let i = 0; i < count; i++) {
          const id = newId();
          ids.push(id);
          this.later(i * (command.spacingMs ?? 0), () => this.sendChat('text', { id, text: `${command.text ?? '연속'} ${i + 1}` }));
        }
        break;
      }
      case 'overlong':
        ids.push(this.sendChat('text', { text: '가'.repeat(command.codePoints ?? 1001) }));
        break;
      case 'invalid':
        ids.push(this.sendChat('text', { text: command.text ?? '벨\u0007소리' }));
        break;
      case 'foreign':
        ids.push(this.sendChat('text', { text: command.text ?? '다른 세션', sessionId: command.sessionId ?? 'other-session' }));
        break;
      case 'set':
        Object.assign(this.behaviour, command.behaviour ?? {});
        break;
      default:
        throw new Error(`unknown chat step ${command.do}`);
    }
    return ids;
  }
}
