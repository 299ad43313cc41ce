// A hostile server for robustness tests: it sends a host raw lines of any
// shape (bad JSON, huge or deep values, wrong members, floods), drops its
// connection in the ways a network or a broken server does, and hands back
// the real lines it sent that host so a test can mutate and replay them.
// Hosts are told apart by their device id, so several hosts can be tested
// against one server at once. Commands come from a test connection of its
// own, need no registration, and are answered with "dev.hostile.done"
// (plus what they return) or "dev.hostile.failed" {reason}:
//
//   {"type":"dev.hostile.hosts"}                  -> {hosts:[{deviceId, connection, registrations}]}
//   {"type":"dev.hostile.wait", deviceId, after?, timeoutMs?}
//        -> {connection, waitedMs}: the device registered on a connection newer than `after`
//   {"type":"dev.hostile.drop", deviceId, mode: "tls"|"tcp"|"reset"|"json"}   -> {connection}
//        tls: orderly TLS close; tcp: the TCP connection just ends; json: a line that is not JSON
//   {"type":"dev.hostile.send", deviceId, lines:[{b64}|{sized}...], when?: "now"|"register", probeMs?}
//        writes each line: the bytes of b64, or a "host.operators" text of exactly `sized`
//        bytes (lines near the 5 MiB limit do not fit in a command); then a line feed
//        ("register": ends the device's connection and writes them on its next one, right
//        after its "host.register" arrives and before it is answered), then a "ping";
//        -> {outcome: "alive"|"closed", connection, ms}: "alive" once the host's "pong"
//        shows it read every line, "closed" when it ended the connection instead
//   {"type":"dev.hostile.flood", deviceId, perSecond, seconds, operators?, line?}
//        "host.operators" lists of `operators` entries, or the given text, at that rate -> {sent}
//   {"type":"dev.hostile.recorded", deviceId}     -> {lines:[text...]}: the last real lines sent to it
import { randomUUID } from 'node:crypto';
import { log } from '../log.mjs';

const RECORDED_LINES = 64; // enough kinds of real lines to mutate, per device
const PROBE_MS = 10000; // a host that neither answers nor closes in this time fails the probe

function hostile(context) {
  context.hostile ??= { devices: new Map(), armed: new Map(), waiters: new Set() };
  return context.hostile;
}

function device(context, deviceId) {
  const h = hostile(context);
  if (!h.devices.has(deviceId)) h.devices.set(deviceId, { registrations: 0, connection: 0, session: null, recorded: [] });
  return h.devices.get(deviceId);
}

function liveSession(context, deviceId) {
  const d = hostile(context).devices.get(deviceId);
  if (!d || !d.session || d.session.closed) throw new Error('the host is not connected');
  return d.session;
}

function dropSession(session, mode) {
  if (mode === 'tcp') {
    session.closed = true;
    (session.socket._parent ?? session.socket).destroy();
  } else if (mode === 'reset') {
    session.closed = true;
    (session.socket._parent ?? session.socket).resetAndDestroy();
  } else if (mode === 'json') {
    session.socket.write('{"type":"host.operators","operators":[\n');
  } else {
    session.close();
  }
}

// Resolves with "alive" at the host's next "pong" on this connection, or
// "closed" when the connection ends first.
function probe(context, session, timeoutMs) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const h = hostile(context);
    let timer;
    const finish = (outcome) => {
      h.waiters.delete(waiter);
      session.socket.off('close', onClose);
      clearTimeout(timer);
      resolve({ outcome, connection: session.id, ms: Date.now() - started });
    };
    const waiter = { session, pong: () => finish('alive') };
    const onClose = () => finish('closed');
    h.waiters.add(waiter);
    session.socket.on('close', onClose);
    timer = setTimeout(() => {
      h.waiters.delete(waiter);
      session.socket.off('close', onClose);
      reject(new Error(`the host neither answered nor closed within ${timeoutMs} ms`));
    }, timeoutMs);
    if (session.closed) return finish('closed');
    session.socket.write('{"type":"ping"}\n');
  });
}

const MAX_SIZED_LINE = 8 * 1024 * 1024;

// A "host.operators" text of exactly `size` bytes.
function sizedLine(size) {
  const head = '{"type":"host.operators","pad":"';
  const tail = '"}';
  return Buffer.from(head + 'x'.repeat(Math.max(0, size - head.length - tail.length)) + tail);
}

function lineBytes(line) {
  if (line && typeof line.b64 === 'string') return Buffer.from(line.b64, 'base64');
  if (line && Number.isInteger(line.sized) && line.sized > 0 && line.sized <= MAX_SIZED_LINE) return sizedLine(line.sized);
  throw new Error('a line is {b64} or {sized}');
}

function writeLines(session, lines) {
  for (const bytes of lines) {
    if (session.closed) return;
    session.socket.write(Buffer.concat([bytes, Buffer.from('\n')]));
  }
}

function operatorsLine(count, n) {
  const operators = [];
  for (let i = 0; i < count; i++) {
    operators.push({ id: randomUUID(), name: `상담원 ${n}-${i}`, username: `flood${i}`, state: 'available' });
  }
  return JSON.stringify({ type: 'host.operators', maxSessions: 5, maxOperators: Math.max(count, 1), operators });
}

export function register(router) {
  router.observe((session, message) => {
    installRecorder(session.context);
    const h = hostile(session.context);
    if (message.type === 'pong') {
      for (const w of [...h.waiters]) if (w.session === session) w.pong?.();
    } else if (message.type === 'host.register' && typeof message.deviceId === 'string') {
      const armed = h.armed.get(message.deviceId);
      if (!armed) return;
      h.armed.delete(message.deviceId);
      writeLines(session, armed.lines);
      armed.resolve(session);
    }
  });

  const control = (type, handler) =>
    router.on(type, async (session, m) => {
      try {
        const result = await handler(session.context, m);
        session.send({ type: 'dev.hostile.done', ...(result ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.hostile.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.hostile.hosts', (context) => ({
    hosts: [...hostile(context).devices.entries()].map(([deviceId, d]) => ({
      deviceId, connection: d.connection, registrations: d.registrations })),
  }));

  control('dev.hostile.wait', (context, m) => new Promise((resolve, reject) => {
    const after = Number.isInteger(m.after) ? m.after : 0;
    const started = Date.now();
    const d = device(context, m.deviceId);
    const ready = () => d.session && !d.session.closed && d.connection > after;
    if (ready()) return resolve({ connection: d.connection, waitedMs: 0 });
    const h = hostile(context);
    const waiter = {
      registered: () => {
        if (!ready()) return;
        h.waiters.delete(waiter);
        clearTimeout(timer);
        resolve({ connection: d.connection, waitedMs: Date.now() - started });
      },
    };
    h.waiters.add(waiter);
    const timer = setTimeout(() => {
      h.waiters.delete(waiter);
      reject(new Error(`no registration within ${m.timeoutMs ?? 30000} ms`));
    }, m.timeoutMs ?? 30000);
  }));

  control('dev.hostile.drop', (context, m) => {
    const session = liveSession(context, m.deviceId);
    dropSession(session, m.mode);
    return { connection: session.id };
  });

  control('dev.hostile.send', async (context, m) => {
    if (!Array.isArray(m.lines)) throw new Error('"lines" must be an array');
    const lines = m.lines.map(lineBytes);
    const timeoutMs = Number.isInteger(m.probeMs) ? m.probeMs : PROBE_MS;
    if (m.when === 'register') {
      // The next connection comes when this one ends.
      const session = await new Promise((resolve) => {
        hostile(context).armed.set(m.deviceId, { lines, resolve });
        const current = hostile(context).devices.get(m.deviceId)?.session;
        if (current && !current.closed) dropSession(current, 'tls');
      });
      return probe(context, session, timeoutMs);
    }
    const session = liveSession(context, m.deviceId);
    writeLines(session, lines);
    return probe(context, session, timeoutMs);
  });

  control('dev.hostile.flood', async (context, m) => {
    const session = liveSession(context, m.deviceId);
    const perSecond = Math.min(Math.max(m.perSecond | 0, 1), 5000);
    const seconds = Math.min(Math.max(m.seconds | 0, 1), 60);
    const count = Math.min(Math.max(m.operators | 0, 0), 10000);
    let sent = 0;
    const started = Date.now();
    // Ten writes a second, each with a tenth of the second's lines.
    for (let tick = 0; tick < seconds * 10 && !session.closed; tick++) {
      const batch = [];
      for (let i = 0; i < perSecond / 10; i++) batch.push(typeof m.line === 'string' ? m.line : operatorsLine(count, sent + i));
      session.socket.write(`${batch.join('\n')}\n`);
      sent += batch.length;
      const due = started + (tick + 1) * 100;
      await new Promise((r) => setTimeout(r, Math.max(0, due - Date.now())));
    }
    log(`hostile flood: ${sent} operator lists to #${session.id}`);
    return { sent };
  });

  control('dev.hostile.recorded', (context, m) => ({ lines: [...device(context, m.deviceId).recorded] }));
}

// Registrations and the real lines sent to each device.
function installRecorder(context) {
  const h = hostile(context);
  if (h.installed) return;
  h.installed = true;
  const previous = context.onSend;
  context.onSend = (session, message, text) => {
    previous?.(session, message, text);
    const deviceId = session.state.deviceId;
    if (!deviceId) return;
    const d = device(context, deviceId);
    if (message.type === 'host.registered') {
      d.registrations += 1;
      d.connection = session.id;
      d.session = session;
      for (const w of [...h.waiters]) w.registered?.();
    }
    if (!message.type.startsWith('dev.')) {
      d.recorded.push(text);
      if (d.recorded.length > RECORDED_LINES) d.recorded.shift();
    }
  };
}
