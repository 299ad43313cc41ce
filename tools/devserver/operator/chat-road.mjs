// The simulated operator's chat on the session road. Once a test switches
// it on, every support session that starts gets a ChatOperator, which greets
// the host with a hello (unless told not to), answers the host's hello,
// acknowledges its texts and sends what the test asks for. Switched off (the
// default) it leaves the host's chat payloads to whoever else listens, such
// as a test that plays the operator itself. Tests drive it from a connection
// of their own, with no registration; each command is answered with
// "dev.chat.done" (plus what it returns) or "dev.chat.failed" {reason}:
//
//   {"type":"dev.chat.config", enabled?, helloOnStart?, behaviour?: {answerHello, ackDelayMs, acks}}
//       for sessions that start afterwards
//   {"type":"dev.chat.act", sessionId?, ...one ChatOperator step}   -> {ids}
//   {"type":"dev.chat.state", sessionId?}   -> {sessionId, ready, received: [...]}
//
// A session defaults to the newest one that started.
import { onSessionEvents } from '../handlers/session-road.mjs';
import { log } from '../log.mjs';
import { ChatOperator } from './chat.mjs';

function chats(context) {
  context.chat ??= {
    config: { enabled: false, helloOnStart: true, behaviour: {} },
    sessions: new Map(), // sessionId -> ChatOperator, oldest first
  };
  return context.chat;
}

function install(context) {
  const c = chats(context);
  if (c.installed) return;
  c.installed = true;
  onSessionEvents(context, {
    started({ requestId, sessionId, sendPayload }) {
      c.sessions.get(sessionId)?.close();
      if (!c.config.enabled) return;
      const chat = new ChatOperator({ requestId, sessionId, send: sendPayload, behaviour: { ...c.config.behaviour } });
      c.sessions.delete(sessionId);
      c.sessions.set(sessionId, chat);
      if (c.config.helloOnStart) chat.act({ do: 'hello' });
    },
    hostPayload(request, payload) {
      const chat = c.sessions.get(request.sessionId);
      return chat ? chat.onHostPayload(payload) : false;
    },
    ended(request) {
      c.sessions.get(request.sessionId)?.close();
    },
  });
}

function find(context, sessionId) {
  const { sessions } = chats(context);
  const chat = sessionId ? sessions.get(sessionId) : [...sessions.values()].pop();
  if (!chat) throw new Error('no chat session');
  if (chat.closed) throw new Error('session ended');
  return chat;
}

export function register(router) {
  // The road's listeners live in the server's shared state, which the first
  // message of any connection brings along.
  router.observe((session) => install(session.context));

  const control = (type, handler) =>
    router.on(type, (session, m) => {
      session.state.control = true;
      try {
        session.send({ type: 'dev.chat.done', ...(handler(session.context, m) ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.chat.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.chat.config', (context, m) => {
    const { config } = chats(context);
    if ('enabled' in m) config.enabled = m.enabled === true;
    if ('helloOnStart' in m) config.helloOnStart = m.helloOnStart === true;
    if (m.behaviour && typeof m.behaviour === 'object') Object.assign(config.behaviour, m.behaviour);
    log(`chat config ${JSON.stringify(config)}`);
  });

  control('dev.chat.act', (context, m) => {
    const { type, sessionId, ...command } = m;
    return { ids: find(context, sessionId).act(command) };
  });

  control('dev.chat.state', (context, m) => {
    const chat = find(context, m.sessionId);
    return { sessionId: chat.sessionId, ready: chat.ready, received: chat.received };
  });
}
