// The road of one support request on the server side, with a scriptable
// operator: "host.request" -> "host.requested" (ticket); the operator's
// accept -> "session.requested"; "session.accept" -> "session.started";
// "relay" both ways; the operator's or the server's end, refusals, errors
// and "host.exit". Every host line is recorded (secrets as digests) and
// checked against the protocol's key sets (wire-check.mjs).
//
// Tests drive it over the line protocol from a connection of their own,
// with no registration; each command is answered with "dev.session.done"
// (plus what it returns) or "dev.session.failed" {reason}:
//
//   {"type":"dev.session.config", autoAccept?, directTransport?, started?: {extra session.started members},
//        register?: "normal"|"ignore"|"close"|"drop", pings?: "answer"|"ignore"}
//   {"type":"dev.session.accept"|"dev.session.reject"|"dev.session.expire"|"dev.session.cancel", requestId?}
//   {"type":"dev.session.end", kind?: "session.ended"|"session.timeout"}
//   {"type":"dev.session.relay", channel, payload, sessionId?}   operator -> host
//   {"type":"dev.session.send", message | raw}                   any message, or raw text, to the host
//   {"type":"dev.session.flood", channel?, payload, perSecond, seconds, sessionId?, cycle?, counter?}
//        relays copies of payload at that rate, ten writes a second -> {sent, last: the last payload
//        sent, ms: from the first write to the last};
//        a payload with "x" gets 0..99 added to it in turn; cycle: member sets merged into the
//        copies in turn (every other one forged, key down then up); counter: a member that
//        carries each copy's number
//   {"type":"dev.session.drop", mode?: "tls"|"tcp"}              end the host's connection
//   {"type":"dev.session.wait", lineType, after?, timeoutMs?}    -> {line:{seq,connection,message}} or failed "timeout"
//   {"type":"dev.session.lines", after?, pictures?}               -> {lines:[...], last}
//        (pictures false: a relayed screen frame comes with "jpegBytes", the size of its
//        picture, in place of "jpegBase64")
//   {"type":"dev.session.state"}                                  -> {hosts, requests, violations}
//        (a started request carries startedAt, when "session.started" went out, in ms since the epoch)
//
// "the host" is the most recently registered host connection that is still
// open; a request or session defaults to the newest one.
//
// Other operator features plug into the road with onSessionEvents(context,
// listener): listener.started({requestId, sessionId, operatorId, sendPayload})
// when a session starts, listener.hostPayload(session, payload) for every
// control payload the host relays (return true when it was yours), and
// listener.ended(session) at its end.
import { createHash, randomBytes } from 'node:crypto';
import { log } from '../log.mjs';
import { inspectHostLine } from '../wire-check.mjs';

const hex32 = () => randomBytes(16).toString('hex');
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function road(context) {
  context.road ??= {
    config: { autoAccept: false, directTransport: false, started: {}, register: 'normal', pings: 'answer' },
    requests: [], // newest last: {requestId, operatorId, ticket, state, sessionId, host}
    lines: [], // {seq, connection, time, message}
    seq: 0,
    waiters: new Set(),
    listeners: new Set(),
    tickets: 0,
  };
  return context.road;
}

export function onSessionEvents(context, listener) {
  road(context).listeners.add(listener);
  return () => road(context).listeners.delete(listener);
}

// The line as a test may see it: the device secret only as its digest.
function redacted(message) {
  if (message.type !== 'host.register' || typeof message.deviceSecret !== 'string') return message;
  const { deviceSecret, ...rest } = message;
  return { ...rest, deviceSecretSha256: sha256(deviceSecret) };
}

function record(session, message) {
  const r = road(session.context);
  const line = { seq: ++r.seq, connection: session.id, time: Date.now(), message: redacted(message) };
  r.lines.push(line);
  for (const w of [...r.waiters]) w(line);
}

// A relayed screen frame's line with its picture's size instead of the
// picture: the frames of a long session are most of what the host sends.
function withoutPicture(line) {
  const p = line.message.type === 'relay' && line.message.channel === 'screen' ? line.message.payload : null;
  if (typeof p?.jpegBase64 !== 'string') return line;
  const { jpegBase64, ...rest } = p;
  return { ...line, message: { ...line.message, payload: { ...rest, jpegBytes: Buffer.byteLength(jpegBase64, 'base64') } } };
}

function currentHost(context) {
  const hosts = [...context.hosts.values()].filter((s) => s.registered && !s.closed);
  return hosts.sort((a, b) => b.id - a.id)[0];
}

function findRequest(context, requestId) {
  const { requests } = road(context);
  if (requestId) return requests.find((q) => q.requestId === requestId);
  return requests[requests.length - 1];
}

function endRequest(context, request, state) {
  const was = request.state;
  request.state = state;
  if (was === 'started') for (const l of road(context).listeners) l.ended?.(request);
}

function operatorName(context, id) {
  return context.roster.operators.find((o) => o.id === id)?.name ?? '';
}

function startSession(context, request) {
  request.state = 'started';
  request.startedAt = Date.now();
  const { config } = road(context);
  request.host.send({
    type: 'session.started',
    sessionId: request.sessionId,
    requestId: request.requestId,
    operatorId: request.operatorId,
    directTransport: config.directTransport,
    rebootResume: false,
    fileControlVersion: 1,
    ...config.started,
  });
  const sendPayload = (payload) =>
    request.host.send({ type: 'relay', channel: 'control', sessionId: request.sessionId, payload });
  // The recovery's first attempt when the start offers one.
  const { directAttempt, directAttemptNonce } = config.started;
  const attempt = Number.isInteger(directAttempt) && typeof directAttemptNonce === 'string'
    ? { attempt: directAttempt, nonce: directAttemptNonce } : null;
  for (const l of road(context).listeners) l.started?.({ ...request, sendPayload, attempt });
}

function acceptRequest(context, request) {
  request.sessionId = hex32();
  request.state = 'offered';
  request.host.send({
    type: 'session.requested',
    sessionId: request.sessionId,
    requestId: request.requestId,
    operatorId: request.operatorId,
  });
}

export function register(router) {
  router.inspectLines((session, text, message) => {
    inspectHostLine(session, text, message);
    if (!session.state.control && !(typeof message.type === 'string' && message.type.startsWith('dev.'))) {
      record(session, message);
    }
  });

  router.on('host.request', (session, m) => {
    const { context } = session;
    const r = road(context);
    const op = context.roster.operators.find((o) => o.id === m.operatorId);
    if (m.consent !== true || !op) {
      session.send({ type: 'error', operation: 'host.request', code: 'REQUEST_INVALID', message: '요청할 수 없는 상담원입니다.' });
      return;
    }
    const request = {
      requestId: hex32(),
      operatorId: op.id,
      ticket: `R-${String(++r.tickets).padStart(4, '0')}`,
      state: 'requested',
      sessionId: '',
      host: session,
    };
    r.requests.push(request);
    session.send({
      type: 'host.requested',
      requestId: request.requestId,
      operatorId: request.operatorId,
      ticket: request.ticket,
      operatorName: operatorName(context, op.id),
    });
    if (r.config.autoAccept) acceptRequest(context, request);
  });

  const hostAnswer = (accept) => (session, m) => {
    const request = road(session.context).requests.find(
      (q) => q.host === session && q.requestId === m.requestId && q.sessionId === m.sessionId,
    );
    if (!request || request.state !== 'offered') return;
    if (accept) startSession(session.context, request);
    else endRequest(session.context, request, 'declined');
  };
  router.on('session.accept', hostAnswer(true));
  router.on('session.reject', hostAnswer(false));

  router.on('host.cancel', (session, m) => {
    const request = road(session.context).requests.find((q) => q.host === session && q.requestId === m.requestId);
    if (request && !['ended', 'cancelled'].includes(request.state)) endRequest(session.context, request, 'cancelled');
  });

  router.on('session.end', (session) => {
    const request = road(session.context).requests.find((q) => q.host === session && q.state === 'started');
    if (request) endRequest(session.context, request, 'ended');
  });

  router.on('relay', (session, m) => {
    if (m.channel !== 'control' || !m.payload || typeof m.payload !== 'object') return;
    const request = road(session.context).requests.find((q) => q.host === session && q.state === 'started');
    if (!request) return;
    for (const l of road(session.context).listeners) if (l.hostPayload?.(request, m.payload)) break;
  });

  // --- the test's side ---
  const control = (type, handler) =>
    router.on(type, async (session, m) => {
      session.state.control = true;
      const r = road(session.context);
      installHooks(session.context);
      try {
        const answer = await handler(session, m, r);
        session.send({ type: 'dev.session.done', ...(answer ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.session.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.session.config', (session, m, r) => {
    for (const k of ['autoAccept', 'directTransport', 'started', 'register', 'pings']) {
      if (k in m) r.config[k] = m[k];
    }
    log(`session road config ${JSON.stringify({ ...r.config, started: Object.keys(r.config.started) })}`);
  });

  const requestCommand = (type, act) =>
    control(type, (session, m) => {
      const request = findRequest(session.context, m.requestId);
      if (!request) throw new Error('no request');
      if (request.host.closed) throw new Error('host gone');
      act(session.context, request);
      return { requestId: request.requestId, sessionId: request.sessionId };
    });
  requestCommand('dev.session.accept', (context, request) => {
    if (request.state !== 'requested') throw new Error(`request is ${request.state}`);
    acceptRequest(context, request);
  });
  for (const [type, wire] of [['dev.session.reject', 'request.rejected'], ['dev.session.expire', 'request.expired'],
    ['dev.session.cancel', 'request.cancelled']]) {
    requestCommand(type, (context, request) => {
      request.host.send({ type: wire, requestId: request.requestId });
      endRequest(context, request, wire);
    });
  }

  control('dev.session.end', (session, m) => {
    const request = findRequest(session.context, m.requestId);
    if (!request || request.state !== 'started') throw new Error('no live session');
    const type = m.kind === 'session.timeout' ? 'session.timeout' : 'session.ended';
    request.host.send({ type, sessionId: request.sessionId, requestId: request.requestId, reason: 'operator_ended' });
    endRequest(session.context, request, 'ended');
    return { requestId: request.requestId, sessionId: request.sessionId };
  });

  control('dev.session.relay', (session, m) => {
    const host = currentHost(session.context);
    if (!host) throw new Error('no host');
    const request = findRequest(session.context);
    host.send({ type: 'relay', channel: m.channel ?? 'control', sessionId: m.sessionId ?? request?.sessionId ?? '',
      payload: m.payload ?? {} });
  });

  control('dev.session.flood', async (session, m) => {
    const host = currentHost(session.context);
    if (!host) throw new Error('no host');
    const request = findRequest(session.context);
    const perSecond = Math.min(Math.max(m.perSecond | 0, 10), 20000);
    const seconds = Math.min(Math.max(m.seconds | 0, 1), 60);
    const base = m.payload ?? {};
    const cycle = Array.isArray(m.cycle) && m.cycle.length ? m.cycle : [{}];
    const relay = (payload) => JSON.stringify({ type: 'relay', channel: m.channel ?? 'control',
      sessionId: m.sessionId ?? request?.sessionId ?? '', payload });
    const copy = (n) => ({ ...base, ...cycle[n % cycle.length], ...('x' in base ? { x: base.x + (n % 100) } : {}),
      ...(typeof m.counter === 'string' ? { [m.counter]: n } : {}) });
    // Every write is made before the first goes out: on a busy machine
    // making the lines, not writing them, would set the rate.
    const perTick = Math.floor(perSecond / 10);
    const writes = [];
    for (let tick = 0, n = 0; tick < seconds * 10; tick++) {
      const batch = [];
      for (let i = 0; i < perTick; i++, n++) batch.push(relay(copy(n)));
      writes.push(`${batch.join('\n')}\n`);
    }
    let sent = 0;
    const started = Date.now();
    for (const [tick, text] of writes.entries()) {
      if (host.closed) break;
      host.socket.write(text);
      sent += perTick;
      const due = started + (tick + 1) * 100;
      await new Promise((r) => setTimeout(r, Math.max(0, due - Date.now())));
    }
    const last = sent ? copy(sent - 1) : null;
    const ms = Date.now() - started;
    log(`session flood: ${sent} ${base.kind ?? 'payloads'} to #${host.id} in ${ms} ms`);
    return { sent, last, ms };
  });

  control('dev.session.send', (session, m) => {
    const host = currentHost(session.context);
    if (!host) throw new Error('no host');
    // raw: a line as it is, also one that is not JSON.
    if (typeof m.raw === 'string') host.socket.write(`${m.raw}\n`);
    else host.send(m.message);
  });

  control('dev.session.drop', (session, m) => {
    const host = currentHost(session.context);
    if (!host) throw new Error('no host');
    if (m.mode === 'tcp') {
      // No TLS close_notify: the host sees the TCP connection end.
      host.closed = true;
      (host.socket._parent ?? host.socket).destroy();
    } else {
      host.close();
    }
  });

  control('dev.session.wait', (session, m, r) => new Promise((resolve, reject) => {
    const after = Number.isInteger(m.after) ? m.after : 0;
    const matches = (line) => line.seq > after && line.message.type === m.lineType;
    const ready = r.lines.find(matches);
    if (ready) return resolve({ line: ready });
    let timer;
    const waiter = (line) => {
      if (!matches(line)) return;
      r.waiters.delete(waiter);
      clearTimeout(timer);
      resolve({ line });
    };
    r.waiters.add(waiter);
    timer = setTimeout(() => {
      r.waiters.delete(waiter);
      reject(new Error('timeout'));
    }, Number.isInteger(m.timeoutMs) ? m.timeoutMs : 20000);
  }));

  control('dev.session.lines', (session, m, r) => {
    const after = Number.isInteger(m.after) ? m.after : 0;
    const lines = r.lines.filter((l) => l.seq > after);
    return { lines: m.pictures === false ? lines.map(withoutPicture) : lines, last: r.seq };
  });

  control('dev.session.state', (session, m, r) => ({
    hosts: [...session.context.hosts.values()].filter((s) => !s.closed).map((s) => ({
      connection: s.id, deviceId: s.state.deviceId, supportId: s.state.supportId })),
    requests: r.requests.map(({ host, ...q }) => ({ ...q, connection: host.id })),
    violations: session.context.wire?.violations ?? [],
    last: r.seq,
  }));
}

// The registration and ping behaviour a test chose, consulted by the
// registration and keepalive handlers.
function installHooks(context) {
  if (context.holdRegistration) return;
  context.holdRegistration = (session) => {
    const mode = road(context).config.register;
    if (mode === 'ignore') return true;
    if (mode === 'close') { session.close(); return true; }
    if (mode === 'drop') { session.closed = true; (session.socket._parent ?? session.socket).destroy(); return true; }
    return false;
  };
  Object.defineProperty(context, 'silentPings', {
    get: () => road(context).config.pings === 'ignore',
    configurable: true,
  });
}
