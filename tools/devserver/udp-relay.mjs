// The server's UDP screen relay for "VLNU" datagrams: a hello (the 21-byte
// header: "VLNU", the session's 16-byte token, the sender's role) is answered
// with an acknowledgement (the same header with type 0); the host's media
// (role 1: a 12-byte nonce, the AES-256-GCM sealed fragment record, the
// 16-byte tag, the header as authenticated data) is opened with the
// session's key, reassembled and handed to the session's frame listener.
// For tests the acknowledgements can be switched off, delayed, sent with a
// wrong token or preceded by an oversized datagram.
import { createDecipheriv } from 'node:crypto';
import { log } from './log.mjs';

const HEADER = 21;
const NONCE = 12;
const TAG = 16;
const RECORD = 13;
const MIN_MEDIA = HEADER + NONCE + RECORD + TAG;
const EXPIRY_MS = 2000;

export function openMedia(key, datagram) {
  if (datagram.length < MIN_MEDIA) return null;
  const header = datagram.subarray(0, HEADER);
  const nonce = datagram.subarray(HEADER, HEADER + NONCE);
  const body = datagram.subarray(HEADER + NONCE, datagram.length - TAG);
  const tag = datagram.subarray(datagram.length - TAG);
  try {
    const d = createDecipheriv('aes-256-gcm', key, nonce);
    d.setAAD(header);
    d.setAuthTag(tag);
    const plain = Buffer.concat([d.update(body), d.final()]);
    if (plain.length < RECORD || plain[0] !== 1) return null;
    return {
      frameId: plain.readUInt32BE(1),
      index: plain.readUInt16BE(5),
      count: plain.readUInt16BE(7),
      width: plain.readUInt16BE(9),
      height: plain.readUInt16BE(11),
      chunk: plain.subarray(RECORD),
    };
  } catch {
    return null;
  }
}

class UdpSession {
  constructor(token, key, onFrame) {
    this.token = token;
    this.key = key;
    this.onFrame = onFrame;
    this.assemblies = new Map();
    this.lastDelivered = -1;
    // incomplete: frames given up with fragments missing (a newer frame
    // completed first, or two seconds passed).
    this.counts = { hellos: 0, acks: 0, media: 0, rejected: 0, frames: 0, frameBytes: 0, incomplete: 0 };
  }

  media(fragment) {
    const { frameId, index, count } = fragment;
    if (frameId <= this.lastDelivered || count === 0 || index >= count) return;
    const now = Date.now();
    let a = this.assemblies.get(frameId);
    if (!a) {
      a = { created: now, count, width: fragment.width, height: fragment.height, chunks: new Map() };
      this.assemblies.set(frameId, a);
    } else if (a.count !== count) {
      this.assemblies.delete(frameId);
      return;
    }
    a.chunks.set(index, Buffer.from(fragment.chunk));
    if (a.chunks.size === a.count) {
      const bytes = Buffer.concat([...Array(a.count).keys()].map((i) => a.chunks.get(i)));
      for (const id of this.assemblies.keys()) {
        if (id >= frameId) continue;
        this.assemblies.delete(id);
        this.counts.incomplete += 1;
      }
      this.assemblies.delete(frameId);
      if (bytes.length > 0) {
        this.lastDelivered = frameId;
        this.counts.frames += 1;
        this.counts.frameBytes += bytes.length;
        this.onFrame?.({ bytes, frameId, width: a.width, height: a.height });
      }
    }
    for (const [id, x] of this.assemblies) {
      if (now - x.created <= EXPIRY_MS) continue;
      this.assemblies.delete(id);
      this.counts.incomplete += 1;
    }
  }
}

export class UdpRelay {
  constructor() {
    this.sessions = new Map(); // token hex -> UdpSession
    this.behaviour = { acks: true, delayMs: 0, wrongToken: false, oversized: false };
  }

  // token and key as Base64 (16 and 32 bytes).
  add(tokenBase64, keyBase64, onFrame) {
    const token = Buffer.from(tokenBase64, 'base64');
    const key = Buffer.from(keyBase64, 'base64');
    if (token.length !== 16 || key.length !== 32) throw new Error('bad UDP session data');
    const session = new UdpSession(token, key, onFrame);
    this.sessions.set(token.toString('hex'), session);
    return session;
  }

  remove(tokenBase64) {
    this.sessions.delete(Buffer.from(tokenBase64, 'base64').toString('hex'));
  }

  onDatagram(msg, rinfo, socket) {
    if (msg.length < HEADER) return;
    const session = this.sessions.get(msg.subarray(4, 20).toString('hex'));
    if (!session) return;
    const type = msg[20];
    if (msg.length === HEADER && (type === 1 || type === 2)) {
      session.counts.hellos += 1;
      this.acknowledge(session, rinfo, socket);
    } else if (type === 1) {
      const fragment = openMedia(session.key, msg);
      if (!fragment) {
        session.counts.rejected += 1;
        return;
      }
      session.counts.media += 1;
      session.media(fragment);
    }
  }

  acknowledge(session, rinfo, socket) {
    const b = this.behaviour;
    if (!b.acks) return;
    const send = () => {
      if (b.oversized) socket.send(Buffer.concat([Buffer.from('VLNU'), session.token, Buffer.alloc(1500, 0)]), rinfo.port, rinfo.address);
      const token = b.wrongToken ? Buffer.from(session.token.map((x) => x ^ 0xff)) : session.token;
      socket.send(Buffer.concat([Buffer.from('VLNU'), token, Buffer.from([0])]), rinfo.port, rinfo.address);
      session.counts.acks += 1;
    };
    if (b.delayMs > 0) setTimeout(send, b.delayMs).unref();
    else send();
  }

  configure(m) {
    for (const k of ['acks', 'wrongToken', 'oversized']) if (k in m) this.behaviour[k] = m[k] === true;
    if ('delayMs' in m) this.behaviour.delayMs = Math.max(0, Number(m.delayMs) || 0);
    log(`udp relay ${JSON.stringify(this.behaviour)}`);
  }
}

// The server's one relay, shared by the UDP socket and the session road.
export function udpRelay(context) {
  context.udpRelay ??= new UdpRelay();
  return context.udpRelay;
}
