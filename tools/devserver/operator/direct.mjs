// The simulated operator's end of the direct path: a werift peer that
// answers the host's offer, with its answer and candidates rewritten to the
// whitelist the host checks, and then behaves as the operator's program
// does on the three channels: it answers the host's p2p.wan pings with
// echoes, pings the host every 2000 ms, reassembles the host's VLW2 screen
// messages (handing screen frames to a ScreenStream when given one) and
// acknowledges each with a p2p.wan "frame". On request it misbehaves:
//
//   behaviour: {
//     echoes: false          never answer a ping
//     frameAcks: false       never acknowledge a screen message
//     pings: false           never ping the host
//     badFragment: true      send one broken VLW2 fragment after the host's first ping
//     candidates: N          send N made-up candidates before the answer
//     setup: "actpass"       write this a=setup: value into the answer
//   }
//
// send(payload) carries an operator payload ("p2p.signal", "p2p.path") to
// the host; onHostPayload(payload) takes the host's.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash, randomBytes } from 'node:crypto';
import { normaliseCandidate, normaliseSdp } from './direct-sdp.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(here, '..', '..', 'package.json'));
// The werift peer's socket gets room for all the host may have in flight: a
// loaded machine that keeps this process from reading would otherwise drop
// the host's datagrams at the socket.
require(path.resolve(here, '..', '..', 'large-socket-buffers.cjs'));

export const VLW2_HEADER = 56;
export const VLW2_PAYLOAD = 16328;
const MAX_MESSAGE = 5242880;
const PROTOCOL = 'vln-direct-v2';

// p2p.wan as the host writes it: compact JSON, keys in byte order.
export function wanText(type, nonce, sequence) {
  return JSON.stringify({ kind: 'p2p.wan', nonce, sequence: String(sequence), type, version: 2 });
}

export function parseFragment(buf) {
  if (buf.length <= VLW2_HEADER || buf.length > VLW2_HEADER + VLW2_PAYLOAD) return null;
  if (buf.toString('latin1', 0, 4) !== 'VLW2' || buf.readUInt16LE(4) !== 2 || buf.readUInt16LE(6) !== VLW2_HEADER) return null;
  if (buf.readUInt32LE(36) !== 0) return null;
  const id = buf.readBigUInt64LE(8);
  const total = buf.readUInt32LE(16);
  const offset = buf.readUInt32LE(20);
  const length = buf.readUInt32LE(24);
  const index = buf.readUInt32LE(28);
  const count = buf.readUInt32LE(32);
  if (id === 0n || total < 1 || total > MAX_MESSAGE) return null;
  if (count !== Math.ceil(total / VLW2_PAYLOAD) || index >= count || offset !== index * VLW2_PAYLOAD) return null;
  if (length !== Math.min(total - offset, VLW2_PAYLOAD) || buf.length !== VLW2_HEADER + length) return null;
  return { id, total, offset, length, index, count, nonce: buf.toString('hex', 40, 56), payload: buf.subarray(VLW2_HEADER) };
}

export function encodeFragment(nonce, id, message, index) {
  const offset = index * VLW2_PAYLOAD;
  const length = Math.min(message.length - offset, VLW2_PAYLOAD);
  const buf = Buffer.alloc(VLW2_HEADER + length);
  buf.write('VLW2', 0, 'latin1');
  buf.writeUInt16LE(2, 4);
  buf.writeUInt16LE(VLW2_HEADER, 6);
  buf.writeBigUInt64LE(BigInt(id), 8);
  buf.writeUInt32LE(message.length, 16);
  buf.writeUInt32LE(offset, 20);
  buf.writeUInt32LE(length, 24);
  buf.writeUInt32LE(index, 28);
  buf.writeUInt32LE(Math.ceil(message.length / VLW2_PAYLOAD), 32);
  Buffer.from(nonce, 'hex').copy(buf, 40);
  message.copy(buf, VLW2_HEADER, offset, offset + length);
  return buf;
}

// The WebRTC library, loaded once. Loading it takes a second or more of a
// loaded machine's event loop: a server that will play the direct path loads
// it before any session needs it.
let peerLibrary = null;
export function loadPeerLibrary() {
  peerLibrary ??= import(require.resolve('werift'));
  return peerLibrary;
}

export class DirectOperator {
  constructor({ send, behaviour = {}, screen = null, onEvent = () => {} }) {
    this.send = send;
    this.behaviour = { echoes: true, frameAcks: true, pings: true, ...behaviour };
    this.screen = screen;
    this.onEvent = onEvent;
    this.nonce = randomBytes(16).toString('hex');
    this.channels = new Map(); // label -> RTCDataChannel
    this.partial = new Map(); // id (string) -> {count, have, received, buf, fragments}
    this.counts = { pingsReceived: 0, echoesSent: 0, pingsSent: 0, echoesReceived: 0, framesAcked: 0, badWan: 0, screenFrames: 0, jpegBytes: 0 };
    this.captureToken = ''; // the newest screen frame's, for the operator's input
    this.frameSize = ''; // the newest screen frame's, "1920x1080"
    this.screenMessages = []; // {id, bytes, sha256, fragments}
    this.controlTexts = [];
    this.fileTexts = [];
    this.paths = []; // the host's p2p.path reports
    this.candidatesFromHost = 0;
    this.hostNonce = '';
    this.connected = false;
    this.closed = false;
    this.nextPing = 1;
    this.chain = Promise.resolve();
  }

  event(what, extra = {}) {
    this.onEvent({ what, ...extra });
  }

  state() {
    return {
      connected: this.connected,
      channels: [...this.channels.keys()].sort(),
      hostNonce: this.hostNonce,
      counts: this.counts,
      screenMessages: this.screenMessages.slice(-16),
      partialScreenMessages: [...this.partial].map(([id, p]) => ({ id, have: p.have.size, count: p.count })),
      controlTexts: this.controlTexts.slice(-16),
      fileTexts: this.fileTexts.slice(-16),
      captureToken: this.captureToken,
      frameSize: this.frameSize,
      paths: this.paths,
      candidatesFromHost: this.candidatesFromHost,
    };
  }

  // The host's payloads, one after another (an answer must not overtake
  // the offer it answers).
  onHostPayload(payload) {
    if (payload?.kind === 'p2p.path') {
      this.paths.push(payload.path);
      this.event('path', { path: payload.path });
      return true;
    }
    if (payload?.kind !== 'p2p.signal') return false;
    this.chain = this.chain.then(() => this.applySignal(payload)).catch((err) => this.event('error', { message: String(err?.message || err) }));
    return true;
  }

  async applySignal(signal) {
    if (this.closed) return;
    if (signal.signalType === 'offer') return this.answer(signal.sdp);
    if (signal.signalType === 'candidate') {
      this.candidatesFromHost++;
      if (this.pc) await this.pc.addIceCandidate({ candidate: signal.candidate, sdpMid: signal.mid });
    }
  }

  async answer(offerSdp) {
    const { RTCPeerConnection } = await loadPeerLibrary();
    // An empty list gets werift's public default server: name one on
    // loopback that never answers, so nothing leaves the machine.
    const pc = new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:9' }], iceStunGatherTimeout: 1, iceUseIpv6: false, iceUseTcp: false });
    this.pc = pc;
    pc.onicecandidate = (e) => {
      const line = e.candidate && normaliseCandidate(e.candidate.candidate);
      if (line && !this.closed) this.send({ kind: 'p2p.signal', signalType: 'candidate', candidate: line, mid: '0' });
    };
    pc.ondatachannel = (e) => this.watch(e.channel);
    pc.onconnectionstatechange = () => this.event('connection', { state: pc.connectionState });
    await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    let sdp = normaliseSdp(pc.localDescription.sdp, 'answer');
    if (this.behaviour.setup) sdp = sdp.replace(/a=setup:\w+/, `a=setup:${this.behaviour.setup}`);
    for (let k = 0; k < (this.behaviour.candidates ?? 0); k++) {
      this.send({ kind: 'p2p.signal', signalType: 'candidate', candidate: `candidate:${k} 1 UDP 1 127.0.0.1 ${20000 + k} typ host`, mid: '0' });
    }
    this.send({ kind: 'p2p.signal', signalType: 'answer', sdp });
  }

  watch(channel) {
    channel.binaryType = 'arraybuffer';
    const opened = () => {
      const info = { label: channel.label, protocol: channel.protocol, ordered: channel.ordered, maxRetransmits: channel.maxRetransmits ?? null };
      this.channels.set(channel.label, channel);
      this.event('channel', info);
      if (channel.protocol !== PROTOCOL) this.event('error', { message: `channel ${channel.label} with protocol ${channel.protocol}` });
      if (this.channels.size === 3 && !this.connected) this.onConnected();
    };
    if (channel.readyState === 'open') opened();
    else channel.onopen = opened;
    channel.onmessage = (e) => {
      const data = typeof e.data === 'string' ? e.data : Buffer.from(e.data instanceof ArrayBuffer ? new Uint8Array(e.data) : e.data);
      this.onMessage(channel.label, data);
    };
    channel.onclose = () => {
      this.channels.delete(channel.label);
      this.event('channel_closed', { label: channel.label });
    };
  }

  onConnected() {
    this.connected = true;
    this.event('connected');
    if (this.behaviour.pings) {
      this.sendPing();
      this.pingTimer = setInterval(() => this.sendPing(), 2000);
    }
  }

  // Sent once the host pings: only then is the host's end direct, and a
  // fragment before that would be dropped unread.
  sendBadFragment() {
    const bad = encodeFragment(this.nonce, 1, Buffer.from('broken'), 0);
    bad.writeUInt32LE(1, 36); // the reserved field must be 0
    this.sendOn('screen', bad);
  }

  sendOn(label, data) {
    try {
      this.channels.get(label)?.send(data);
      return true;
    } catch {
      return false;
    }
  }

  sendPing() {
    if (!this.closed && this.sendOn('control', wanText('ping', this.nonce, this.nextPing))) {
      this.nextPing++;
      this.counts.pingsSent++;
    }
  }

  // A screen message as the operator's program sends one, in fragments.
  sendScreen(message, id) {
    const count = Math.ceil(message.length / VLW2_PAYLOAD);
    for (let i = 0; i < count; i++) this.sendOn('screen', encodeFragment(this.nonce, id, message, i));
  }

  onMessage(label, data) {
    if (label === 'screen') {
      if (typeof data === 'string') return this.event('error', { message: 'text on screen' });
      return this.onFragment(data);
    }
    if (typeof data !== 'string') return this.event('error', { message: `bytes on ${label}` });
    if (label === 'file') {
      this.fileTexts.push({ bytes: Buffer.byteLength(data), sha256: sha256(data) });
      if (this.fileTexts.length > 256) this.fileTexts.shift();
      return this.event('file', { bytes: Buffer.byteLength(data), text: data });
    }
    let wan = null;
    try {
      const json = JSON.parse(data);
      if (json?.kind === 'p2p.wan') wan = json;
    } catch {}
    if (!wan) {
      this.controlTexts.push({ bytes: Buffer.byteLength(data), sha256: sha256(data), head: data.slice(0, 200) });
      return this.event('control', { bytes: Buffer.byteLength(data), head: data.slice(0, 200) });
    }
    if (data !== wanText(wan.type, wan.nonce, wan.sequence)) this.counts.badWan++;
    if (wan.type === 'ping') {
      this.counts.pingsReceived++;
      this.hostNonce ||= wan.nonce;
      if (this.behaviour.badFragment && this.counts.pingsReceived === 1) this.sendBadFragment();
      if (this.behaviour.echoes && this.sendOn('control', wanText('echo', wan.nonce, wan.sequence))) this.counts.echoesSent++;
    } else if (wan.type === 'echo' && wan.nonce === this.nonce) {
      this.counts.echoesReceived++;
    }
  }

  onFragment(buf) {
    const f = parseFragment(buf);
    if (!f) return this.event('error', { message: 'bad fragment from the host' });
    const key = f.id.toString();
    let p = this.partial.get(key);
    if (!p) {
      p = { count: f.count, have: new Set(), buf: Buffer.alloc(f.total), fragments: 0 };
      this.partial.set(key, p);
      // Two messages in reassembly at most, as on the host.
      if (this.partial.size > 2) this.partial.delete([...this.partial.keys()].sort((a, b) => (BigInt(a) < BigInt(b) ? -1 : 1))[0]);
    }
    p.fragments++;
    if (p.have.has(f.index)) return;
    f.payload.copy(p.buf, f.offset);
    p.have.add(f.index);
    if (p.have.size < p.count) return;
    this.partial.delete(key);
    const summary = { id: key, bytes: p.buf.length, sha256: sha256(p.buf), fragments: p.fragments };
    this.screenMessages.push(summary);
    if (this.screenMessages.length > 256) this.screenMessages.shift();
    if (this.behaviour.frameAcks && this.sendOn('control', wanText('frame', f.nonce, key))) this.counts.framesAcked++;
    this.event('screen', summary);
    let frame = null;
    try {
      frame = JSON.parse(p.buf.toString('utf8'));
    } catch {}
    // The picture's own bytes, as the relay's and UDP's figures count them.
    if (frame?.kind === 'screen.frame' && typeof frame.jpegBase64 === 'string') {
      this.counts.screenFrames++;
      this.counts.jpegBytes += Buffer.byteLength(frame.jpegBase64, 'base64');
      if (frame.frameWidth && frame.frameHeight) this.frameSize = `${frame.frameWidth}x${frame.frameHeight}`;
      if (typeof frame.captureToken === 'string') this.captureToken = frame.captureToken;
    }
    if (this.screen && frame) {
      try {
        this.screen.onFrame(frame, (ack) => this.sendOn('control', JSON.stringify(ack)));
      } catch {}
    }
  }

  // The operator's program asks for the relay.
  requestRelay() {
    this.send({ kind: 'p2p.path', path: 'relay' });
  }

  close() {
    this.closed = true;
    clearInterval(this.pingTimer);
    try {
      this.pc?.close();
    } catch {}
  }
}

function sha256(data) {
  return createHash('sha256').update(data).digest('hex');
}
