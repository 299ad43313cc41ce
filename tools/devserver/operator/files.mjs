// The simulated operator's side of file transfer (the file.* messages on
// the relay channel "file"). Receiving: it accepts the host's offers with
// the flow window, checks every chunk (order, canonical Base64, size,
// window), acknowledges each, checks the SHA-256 at file.finish and answers
// file.verifying and file.complete. Sending: it offers a file of its own and
// sends it within the host's window. On request it misbehaves: a wrong
// digest in file.complete, a cancel once so many bytes arrived, and, when
// sending, non-canonical Base64, an out-of-order chunk, a fifth id, a
// wrong digest in file.finish or a size that is not the bytes'.
//
// new FileOperator({sessionId, send, sendDirect, behaviour}) with
// send(payload) putting one payload on the relay channel "file" toward the
// host and sendDirect(payload) putting it on the direct path's data channel
// "file". A transfer stays on the route its offer took: every later message
// of it goes there, and the host's messages of it on the other route are
// violations.
import { createHash, randomBytes } from 'node:crypto';

export const newId = () => randomBytes(16).toString('hex');
const HEX32 = /^[0-9a-f]{32}$/;
const HEX64 = /^[0-9a-f]{64}$/;
const WINDOW = 65536;
const CHUNK = 16384;

const isCanonicalBase64 = (text) =>
  typeof text === 'string' && text.length > 0 && Buffer.from(text, 'base64').toString('base64') === text;

export class FileOperator {
  constructor({ sessionId, send, sendDirect = () => false, behaviour = {} }) {
    this.sessionId = sessionId;
    this.carriers = { relay: send, direct: sendDirect };
    this.routes = new Map(); // transfer id -> 'relay' | 'direct'
    // accept (true), flow (true), completeDigest ('right'|'wrong'),
    // cancelAfterBytes (null), cancelReason (undefined), verifying (true)
    this.behaviour = { accept: true, flow: true, completeDigest: 'right', verifying: true, ...behaviour };
    this.incoming = new Map(); // id -> transfer the host sends
    this.outgoing = new Map(); // id -> transfer this operator sends
    this.received = []; // every payload from the host, in order
    this.violations = [];
    this.closed = false;
  }

  send(payload) {
    if (!this.closed) this.carriers[this.routes.get(payload.id) ?? 'relay']({ ...payload, session: this.sessionId });
  }

  violation(id, problem) {
    this.violations.push({ id, problem });
  }

  // A text from the direct path's data channel "file".
  onDirectText(text) {
    let payload;
    try {
      payload = JSON.parse(text);
    } catch {
      return this.violation('', 'a text on the direct file channel that is not JSON');
    }
    return this.onHostPayload(payload, 'direct');
  }

  onHostPayload(payload, route = 'relay') {
    if (!payload || typeof payload !== 'object') return;
    this.received.push({ ...payload, route });
    const { kind, id } = payload;
    if (!this.routes.has(id) && kind === 'file.offer') this.routes.set(id, route);
    if (this.routes.has(id) && this.routes.get(id) !== route) return this.violation(id, `${kind} on the ${route} route`);
    if (payload.session !== this.sessionId) this.violation(id, `session ${payload.session}`);
    if (!HEX32.test(id ?? '')) this.violation(id, 'id');
    if (this.outgoing.has(id)) return this.onAnswer(payload);
    switch (kind) {
      case 'file.offer': return this.onOffer(payload);
      case 'file.chunk': return this.onChunk(payload);
      case 'file.finish': return this.onFinish(payload);
      case 'file.cancel': {
        const t = this.incoming.get(id);
        if (t) { t.state = 'cancelled'; t.cancelledBy = 'host'; t.cancelReason = payload.reason ?? ''; }
        return undefined;
      }
      default: return undefined;
    }
  }

  onOffer(m) {
    const t = {
      id: m.id, name: m.name, size: m.size, flowVersion: m.flowVersion ?? null, received: 0, acked: 0,
      chunks: 0, largestChunk: 0, largestInFlight: 0, hash: createHash('sha256'), sha256: '', finishSha256: '',
      state: 'offered', offeredAt: Date.now(), finishedAt: 0, cancelledBy: '',
      folderId: m.folderId ?? null, folderEntry: m.folderEntry ?? null,
    };
    this.incoming.set(m.id, t);
    if (!this.behaviour.accept) {
      t.state = 'refused';
      this.send({ kind: 'file.cancel', id: m.id });
      return;
    }
    const flow = this.behaviour.flow && m.flowVersion === 1;
    t.window = flow ? WINDOW : 0;
    t.state = 'receiving';
    this.send({ kind: 'file.accept', id: m.id, ...(flow ? { flowVersion: 1, windowBytes: WINDOW } : {}) });
  }

  onChunk(m) {
    const t = this.incoming.get(m.id);
    if (!t || t.state !== 'receiving') return;
    if (!isCanonicalBase64(m.data)) return this.violation(m.id, 'non-canonical Base64');
    const bytes = Buffer.from(m.data, 'base64');
    if (m.offset !== t.received) this.violation(m.id, `chunk at ${m.offset}, expected ${t.received}`);
    if (bytes.length < 1 || bytes.length > CHUNK) this.violation(m.id, `chunk of ${bytes.length} bytes`);
    const inFlight = t.received + bytes.length - t.acked;
    if (t.window && inFlight > t.window) this.violation(m.id, `${inFlight} bytes in flight`);
    t.largestInFlight = Math.max(t.largestInFlight, inFlight);
    t.largestChunk = Math.max(t.largestChunk, bytes.length);
    t.chunks += 1;
    t.hash.update(bytes);
    t.received += bytes.length;
    if (t.window) {
      t.acked = t.received;
      this.send({ kind: 'file.ack', id: m.id, offset: t.received });
    }
    const { cancelAfterBytes, cancelReason } = this.behaviour;
    if (Number.isInteger(cancelAfterBytes) && t.received >= cancelAfterBytes) this.cancel(m.id, cancelReason);
  }

  onFinish(m) {
    const t = this.incoming.get(m.id);
    if (!t || t.state !== 'receiving') return;
    t.sha256 = t.hash.digest('hex');
    t.finishSha256 = m.sha256;
    t.finishedAt = Date.now();
    if (t.received !== t.size) this.violation(m.id, `finish after ${t.received} of ${t.size} bytes`);
    if (m.sha256 !== t.sha256) {
      this.violation(m.id, 'file.finish digest differs from the bytes');
      this.cancel(m.id);
      return;
    }
    if (this.behaviour.verifying) this.send({ kind: 'file.verifying', id: m.id });
    const digest = this.behaviour.completeDigest === 'wrong' ? '0'.repeat(64) : t.sha256;
    t.state = 'complete';
    this.send({ kind: 'file.complete', id: m.id, sha256: digest });
  }

  cancel(id, reason) {
    const t = this.incoming.get(id) ?? this.outgoing.get(id);
    if (t) { t.state = 'cancelled'; t.cancelledBy = 'operator'; }
    this.send({ kind: 'file.cancel', id, ...(reason ? { reason } : {}) });
  }

  // --- sending a file to the host ---

  // offer({name, bytes (Buffer), misbehave?: 'base64'|'order'|'fifth'|'digest', size?, extra?, route?}) -> id
  // size: the size offered when it is not the bytes' own; extra: more
  // members of the offer (a folder entry's); route: 'relay' or 'direct'.
  offer({ name, bytes, misbehave = '', size = bytes.length, extra = {}, route = 'relay' }) {
    const id = newId();
    const t = { id, name, bytes, sent: 0, acked: 0, window: 0, state: 'offered', misbehave, answers: [], offeredAt: Date.now(), route };
    this.outgoing.set(id, t);
    this.routes.set(id, route);
    this.send({ kind: 'file.offer', id, name, size, flowVersion: 1, ...extra });
    if (misbehave === 'fifth') {
      // Four more offers at once: the host keeps at most four ids.
      for (let i = 0; i < 4; i++) this.send({ kind: 'file.offer', id: newId(), name: `${i}-${name}`, size: 1, flowVersion: 1 });
    }
    return id;
  }

  onAnswer(m) {
    const t = this.outgoing.get(m.id);
    t.answers.push(m);
    if (m.kind === 'file.accept') {
      t.window = m.windowBytes === WINDOW ? WINDOW : 0;
      t.state = 'sending';
      this.pushChunks(t);
    } else if (m.kind === 'file.ack') {
      t.acked = m.offset;
      this.pushChunks(t);
    } else if (m.kind === 'file.verifying') {
      t.verifying = (t.verifying ?? 0) + 1;
    } else if (m.kind === 'file.complete') {
      t.state = m.sha256 === createHash('sha256').update(t.bytes).digest('hex') ? 'complete' : 'digest-mismatch';
      t.completedAt = Date.now();
    } else if (m.kind === 'file.cancel') {
      t.state = 'cancelled';
      t.cancelReason = m.reason ?? '';
    }
  }

  pushChunks(t) {
    while (t.state === 'sending' && t.sent < t.bytes.length && (!t.window || t.sent - t.acked < t.window)) {
      const n = Math.min(CHUNK, t.bytes.length - t.sent);
      let data = t.bytes.subarray(t.sent, t.sent + n).toString('base64');
      let offset = t.sent;
      if (t.misbehave === 'base64') data = data.replace(/=+$/, '');
      if (t.misbehave === 'order' && t.sent > 0) offset += 1;
      this.send({ kind: 'file.chunk', id: t.id, offset, data });
      t.sent += n;
    }
    if (t.state === 'sending' && t.sent === t.bytes.length && (!t.window || t.acked === t.sent)) {
      t.state = 'finished';
      const digest = createHash('sha256').update(t.bytes).digest('hex');
      const sha256 = t.misbehave === 'digest' ? `${digest.slice(0, 63)}${digest[63] === '0' ? '1' : '0'}` : digest;
      this.send({ kind: 'file.finish', id: t.id, sha256 });
    }
  }

  state() {
    const view = ({ hash, bytes, ...rest }) => rest;
    return {
      sessionId: this.sessionId,
      incoming: [...this.incoming.values()].map(view),
      outgoing: [...this.outgoing.values()].map(view),
      received: this.received.map((p) => ({ kind: p.kind, id: p.id, offset: p.offset, route: p.route, bytes: p.data ? Buffer.from(p.data, 'base64').length : undefined })),
      violations: this.violations,
    };
  }

  close() {
    this.closed = true;
  }
}

export const HEX = { HEX32, HEX64 };
