// The simulated operator's direct path on the session road. Once a test
// switches it on, every support session that starts gets a DirectOperator
// (direct.mjs): the host's "p2p.signal" payloads reach its werift peer, its
// answer and candidates go back as relayed control payloads, its "p2p.path"
// reports are recorded, and complete screen messages feed the session's
// screen stream (screen.mjs) when there is one. Tests drive it from a
// connection of their own, with no registration; each command is answered
// with "dev.direct.done" (plus what it returns) or "dev.direct.failed" {reason}:
//
//   {"type":"dev.direct.config", enabled?, behaviour?: {echoes, frameAcks, pings, badFragment, candidates, setup, commit}}
//       for sessions that start afterwards; a session whose "session.started"
//       carries directAttempt and directAttemptNonce gets the recovery's
//       operator (recovery.mjs) instead of a single peer
//   {"type":"dev.direct.act", sessionId?, do: "relay"|"drop"|"commit"|"control"|"screen", text?, bytes?, id?}
//       ("drop" closes the operator's peer without a word, as a lost network would;
//       with a recovery "relay" is the operator's "p2p.retry" relay and holds
//       the commits back until "commit")
//   {"type":"dev.direct.state", sessionId?}   -> DirectOperator state
//   {"type":"dev.direct.folder.send", root, entries: [{path, directory, base64?}], sessionId?} -> {id}
//       the operator sends a folder on the data channel "file" (folders.mjs)
//   {"type":"dev.direct.folder.state", sessionId?}   -> FolderOperator state
//       (a folder the host sends is received whenever one comes)
//
// A session defaults to the newest one that started.
import { onSessionEvents } from '../handlers/session-road.mjs';
import { definePayloadShape } from '../wire-check.mjs';
import { log } from '../log.mjs';
import { DirectOperator, loadPeerLibrary } from './direct.mjs';
import { FolderOperator } from './folders.mjs';
import { RecoveryOperator } from './recovery.mjs';

definePayloadShape('p2p.signal', ['kind', 'signalType', 'sdp'], ['kind', 'signalType', 'candidate', 'mid'],
  ['kind', 'signalType', 'sdp', 'retryVersion', 'attempt', 'attemptNonce'],
  ['kind', 'signalType', 'candidate', 'mid', 'retryVersion', 'attempt', 'attemptNonce']);
definePayloadShape('p2p.retry', ['kind', 'action', 'retryVersion', 'attempt', 'attemptNonce']);

function directs(context) {
  context.direct ??= { config: { enabled: false, behaviour: {} }, sessions: new Map(), folders: new Map(), installed: false };
  return context.direct;
}

function install(context) {
  const d = directs(context);
  if (d.installed) return;
  d.installed = true;
  onSessionEvents(context, {
    started({ sessionId, sendPayload, attempt }) {
      d.sessions.get(sessionId)?.close();
      d.sessions.delete(sessionId);
      d.folders.get(sessionId)?.close();
      d.folders.delete(sessionId);
      if (!d.config.enabled) return;
      let operator = null;
      // The folder side speaks on the channel "file" of whichever peer is current.
      const folders = new FolderOperator({ sessionId, send: (payload) => operator?.sendOn('file', JSON.stringify(payload)) });
      const options = {
        send: sendPayload,
        behaviour: { ...d.config.behaviour },
        screen: context.screen?.streams?.get(sessionId) ?? null,
        onEvent: (e) => {
          if (['error', 'connected', 'path', 'retry'].includes(e.what)) log(`direct ${sessionId}: ${JSON.stringify(e)}`);
          if (e.what === 'file') {
            // A folder's messages and its entries' go to the folder side;
            // single files to the session's file operator (files-road.mjs).
            let payload = null;
            try {
              payload = JSON.parse(e.text);
            } catch (err) {
              log(`direct ${sessionId}: file payload ${err.message}`);
            }
            if (folders.owns(payload)) folders.onHostPayload(payload);
            else context.files?.sessions.get(sessionId)?.onHostPayload(payload, 'direct');
          }
        },
      };
      operator = attempt ? new RecoveryOperator({ ...options, ...attempt }) : new DirectOperator(options);
      d.sessions.set(sessionId, operator);
      d.folders.set(sessionId, folders);
    },
    hostPayload(request, payload) {
      const operator = d.sessions.get(request.sessionId);
      return operator ? operator.onHostPayload(payload) : false;
    },
    ended(request) {
      d.sessions.get(request.sessionId)?.close();
      d.folders.get(request.sessionId)?.close();
    },
  });
}

function find(context, sessionId) {
  const { sessions } = directs(context);
  const operator = sessionId ? sessions.get(sessionId) : [...sessions.values()].pop();
  if (!operator) throw new Error('no direct session');
  return operator;
}

export function register(router) {
  router.observe((session) => install(session.context));

  const control = (type, handler) =>
    router.on(type, (session, m) => {
      session.state.control = true;
      try {
        session.send({ type: 'dev.direct.done', ...(handler(session.context, m) ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.direct.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.direct.config', (context, m) => {
    const { config } = directs(context);
    if ('enabled' in m) config.enabled = m.enabled === true;
    if (config.enabled) loadPeerLibrary().catch((err) => log(`direct: ${err.message}`));
    if (m.behaviour && typeof m.behaviour === 'object') config.behaviour = { ...m.behaviour };
    log(`direct config ${JSON.stringify(config)}`);
  });

  control('dev.direct.act', (context, m) => {
    const operator = find(context, m.sessionId);
    if (m.do === 'relay') operator.requestRelay();
    else if (m.do === 'drop') (operator.drop ?? operator.close).call(operator);
    else if (m.do === 'commit' && operator.commit) operator.commit();
    else if (m.do === 'control') operator.sendOn('control', String(m.text ?? ''));
    else if (m.do === 'screen') operator.sendScreen(Buffer.alloc(Number(m.bytes) || 1, 0x5a), Number(m.id) || 1);
    else throw new Error(`unknown act ${m.do}`);
  });

  control('dev.direct.state', (context, m) => ({ state: find(context, m.sessionId).state() }));

  const folderOf = (context, sessionId) => {
    const { folders } = directs(context);
    const operator = sessionId ? folders.get(sessionId) : [...folders.values()].pop();
    if (!operator) throw new Error('no direct session');
    return operator;
  };
  control('dev.direct.folder.send', (context, m) => ({
    id: folderOf(context, m.sessionId).sendFolder({
      root: String(m.root ?? ''),
      entries: (Array.isArray(m.entries) ? m.entries : []).map((e) => ({
        path: String(e.path ?? ''), directory: e.directory === true, bytes: Buffer.from(e.base64 ?? '', 'base64'),
      })),
    }),
  }));
  control('dev.direct.folder.state', (context, m) => ({ state: folderOf(context, m.sessionId).state() }));
}
