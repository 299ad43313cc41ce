// The simulated operator's file transfer on the session road. Every session
// that starts gets a FileOperator (operator/files.mjs) on the relay channel
// "file" and, while the session's direct path is open, on its data channel
// "file" (operator/direct-road.mjs hands it those texts); what the host
// sends on the relay channel goes to it, and the bytes of
// those lines are counted with their times so that a test can read the
// host's file rate toward the server. Tests drive it from a connection of
// their own, with no registration; each command is answered with
// "dev.files.done" (plus what it returns) or "dev.files.failed" {reason}:
//
//   {"type":"dev.files.config", behaviour?: {accept, flow, completeDigest, verifying, cancelAfterBytes, cancelReason}}
//       for the current and later sessions
//   {"type":"dev.files.cancel", id, reason?, sessionId?}     the operator cancels a transfer
//   {"type":"dev.files.offer", name, base64, misbehave?, size?, route?: "relay"|"direct", sessionId?}  -> {id}
//   {"type":"dev.files.state", sessionId?}
//       -> {incoming, outgoing, received, violations, rate: {bytes, lines, firstAt, lastAt, averageBps, peakBps}}
//
// A session defaults to the newest one that started.
import { onSessionEvents } from '../handlers/session-road.mjs';
import { log } from '../log.mjs';
import { FileOperator } from './files.mjs';

function files(context) {
  context.files ??= { behaviour: {}, sessions: new Map(), rates: new Map() };
  return context.files;
}

function rateOf(context, sessionId) {
  const { rates } = files(context);
  if (!rates.has(sessionId)) rates.set(sessionId, { bytes: 0, lines: 0, firstAt: 0, lastAt: 0, samples: [] });
  return rates.get(sessionId);
}

// The largest number of bytes in any one-second span, and the average from
// the first line to the last.
function rateSummary(rate) {
  let peak = 0;
  let start = 0;
  let inWindow = 0;
  for (let i = 0; i < rate.samples.length; i++) {
    inWindow += rate.samples[i].bytes;
    while (rate.samples[i].at - rate.samples[start].at >= 1000) inWindow -= rate.samples[start++].bytes;
    peak = Math.max(peak, inWindow);
  }
  const span = (rate.lastAt - rate.firstAt) / 1000;
  return {
    bytes: rate.bytes, lines: rate.lines, firstAt: rate.firstAt, lastAt: rate.lastAt,
    averageBps: span > 0 ? Math.round((rate.bytes - (rate.samples[0]?.bytes ?? 0)) / span) : 0,
    peakBps: peak,
  };
}

function install(context) {
  const f = files(context);
  if (f.installed) return;
  f.installed = true;
  onSessionEvents(context, {
    started({ sessionId, host }) {
      f.sessions.get(sessionId)?.close();
      const send = (payload) => host.send({ type: 'relay', channel: 'file', sessionId, payload });
      const sendDirect = (payload) => context.direct?.sessions.get(sessionId)?.sendOn('file', JSON.stringify(payload)) ?? false;
      f.sessions.delete(sessionId);
      f.sessions.set(sessionId, new FileOperator({ sessionId, send, sendDirect, behaviour: { ...f.behaviour } }));
    },
    ended(request) {
      f.sessions.get(request.sessionId)?.close();
    },
  });
}

function find(context, sessionId) {
  const { sessions } = files(context);
  const operator = sessionId ? sessions.get(sessionId) : [...sessions.values()].pop();
  if (!operator) throw new Error('no file session');
  return operator;
}

export function register(router) {
  router.inspectLines((session, text, message) => {
    if (session.state.control || message?.type !== 'relay' || message.channel !== 'file') return;
    const rate = rateOf(session.context, message.sessionId ?? '');
    const at = Date.now();
    const bytes = Buffer.byteLength(text) + 1;
    rate.bytes += bytes;
    rate.lines += 1;
    rate.firstAt ||= at;
    rate.lastAt = at;
    rate.samples.push({ at, bytes });
  });

  router.observe((session, message) => {
    install(session.context);
    if (session.state.control || message?.type !== 'relay' || message.channel !== 'file') return;
    const operator = files(session.context).sessions.get(message.sessionId);
    if (!operator || operator.closed) return;
    try {
      operator.onHostPayload(message.payload);
    } catch (err) {
      log(`file operator: ${err.message}`);
    }
  });

  const control = (type, handler) =>
    router.on(type, (session, m) => {
      session.state.control = true;
      install(session.context);
      try {
        session.send({ type: 'dev.files.done', ...(handler(session.context, m) ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.files.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.files.config', (context, m) => {
    const f = files(context);
    if (m.behaviour && typeof m.behaviour === 'object') {
      Object.assign(f.behaviour, m.behaviour);
      for (const operator of f.sessions.values()) Object.assign(operator.behaviour, m.behaviour);
    }
    log(`files config ${JSON.stringify(f.behaviour)}`);
  });

  control('dev.files.cancel', (context, m) => {
    find(context, m.sessionId).cancel(m.id, m.reason);
  });

  control('dev.files.offer', (context, m) => ({
    id: find(context, m.sessionId).offer({
      name: m.name, bytes: Buffer.from(m.base64 ?? '', 'base64'), misbehave: m.misbehave, route: m.route === 'direct' ? 'direct' : 'relay',
      ...(typeof m.size === 'number' ? { size: m.size } : {}),
    }),
  }));

  control('dev.files.state', (context, m) => {
    const operator = find(context, m.sessionId);
    return { ...operator.state(), rate: rateSummary(rateOf(context, operator.sessionId)) };
  });
}
