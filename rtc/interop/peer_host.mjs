#!/usr/bin/env node
// Independent WebRTC peers for the rtc tests: werift, libdatachannel
// (node-datachannel), libwebrtc (@roamhq/wrtc) and aiortc (a Python child
// process). The test talks to this host in JSON datagrams over UDP on
// 127.0.0.1 (the port is printed as "listening <port>"):
//   {"op":"open","id":N,"impl":"werift","role":"offer"|"answer","channels":bool}
//   {"op":"remote","id":N,"type":"offer"|"answer","sdp":"..."}
//   {"op":"candidate","id":N,"candidate":"candidate:...","mid":"0"}
//   {"op":"close","id":N}
//   {"op":"vanish","id":N}
// and gets back {"op":"local",...}, {"op":"candidate",...},
// {"op":"state","id":N,"state":"connected"|"failed"|"closed"} and
// {"op":"error","id":N,"message":"..."}. With "channels" the peer behaves
// like the operator's side of the direct path: as offerer it makes "screen"
// (unordered, one retransmission), "control" and "file" with the protocol
// "vln-direct-v2"; on each channel it reports {"op":"channel",...} with what
// it sees, sends the text "hello" and the bytes 1 2 3, answers every message
// on "control" with "<label> <text|binary> <length> <sha-256>" (and the text
// "echo" also with "echo" on its own channel), and reports
// {"op":"channel_closed","label":...}. With "sink":N (libdatachannel,
// answering) the peer counts what arrives on its channels and reports
// {"op":"sunk","bytes","count","sinceLastMs","cpuMsPerMb"} once N messages
// or a 1-byte end marker arrived. With "process":true the peer runs in a
// child process of its own (this script again), which "vanish" kills
// (SIGKILL): the peer disappears without closing anything. The peers' own
// descriptions and candidates are rewritten to the form the direct path's
// checks accept (never the other way round): other agents write lines those
// checks refuse.
import dgram from 'node:dgram';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';
import { createHash } from 'node:crypto';
import { normaliseCandidate, normaliseSdp } from '../../tools/devserver/operator/direct-sdp.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.resolve(here, '..', '..', 'tools');
const require = createRequire(path.join(tools, 'package.json'));

const socket = dgram.createSocket('udp4');
const peers = new Map(); // id -> {close, remote(type, sdp), candidate(line, mid)}
const clients = new Map(); // id -> where the test that uses the peer listens
let client = null; // where the last test message came from

function reply(message) {
  const to = clients.get(message.id) ?? client;
  if (!to) return;
  socket.send(Buffer.from(JSON.stringify(message)), to.port, to.address);
}

// ---- rewriting to the accepted form: the operator simulator's ----
export { normaliseCandidate, normaliseSdp };

// ---- the channel behaviour ----
export const channelPlan = [
  { label: 'screen', ordered: false, maxRetransmits: 1 },
  { label: 'control', ordered: true },
  { label: 'file', ordered: true },
];
const channelProtocol = 'vln-direct-v2';
const summary = (label, kind, bytes) =>
  `${label} ${kind} ${bytes.length} ${createHash('sha256').update(bytes).digest('hex')}`;

// Drives one peer's channels through a small adapter:
//   send(channel, text|Buffer), info(channel) -> {label, protocol, ordered, maxRetransmits, maxPacketLifeTime}
function channelBehaviour(ev) {
  const open = new Map(); // label -> channel
  const waiting = []; // summaries before "control" opened
  const toControl = (adapter, text) => {
    const control = open.get('control');
    if (control) adapter.send(control, text);
    else waiting.push(text);
  };
  return {
    opened(adapter, channel) {
      const info = adapter.info(channel);
      open.set(info.label, channel);
      ev.raw({ op: 'channel', ...info });
      adapter.send(channel, 'hello');
      adapter.send(channel, Buffer.from([1, 2, 3]));
      if (info.label === 'control') for (const text of waiting.splice(0)) adapter.send(channel, text);
    },
    message(adapter, channel, data) {
      const label = adapter.info(channel).label;
      if (data === 'echo') adapter.send(channel, 'echo');
      if (typeof data === 'string') toControl(adapter, summary(label, 'text', Buffer.from(data, 'utf8')));
      else toControl(adapter, summary(label, 'binary', Buffer.from(data)));
    },
    closed(adapter, channel) {
      const label = adapter.info(channel).label;
      open.delete(label);
      ev.raw({ op: 'channel_closed', label });
    },
  };
}

const w3cAdapter = {
  send: (channel, data) => {
    try {
      channel.send(data);
    } catch {}
  },
  info: (channel) => ({
    label: channel.label,
    protocol: channel.protocol,
    ordered: channel.ordered,
    maxRetransmits: channel.maxRetransmits ?? null,
    maxPacketLifeTime: channel.maxPacketLifeTime ?? null,
  }),
};

function watchW3CChannel(behaviour, channel) {
  channel.binaryType = 'arraybuffer';
  const opened = () => behaviour.opened(w3cAdapter, channel);
  if (channel.readyState === 'open') opened();
  else channel.onopen = opened;
  channel.onmessage = (e) => {
    const data = typeof e.data === 'string' ? e.data : Buffer.from(e.data instanceof ArrayBuffer ? new Uint8Array(e.data) : e.data);
    behaviour.message(w3cAdapter, channel, data);
  };
  channel.onclose = () => behaviour.closed(w3cAdapter, channel);
}

// ---- the peers ----
function events(id) {
  return {
    local: (type, sdp) => reply({ op: 'local', id, type, sdp: normaliseSdp(sdp, type), raw: sdp }),
    candidate: (line) => {
      const c = line && normaliseCandidate(line);
      if (c) reply({ op: 'candidate', id, candidate: c, mid: '0' });
    },
    state: (state) => reply({ op: 'state', id, state }),
    error: (message) => reply({ op: 'error', id, message }),
    raw: (message) => reply({ ...message, id }),
  };
}

async function openW3C(RTCPeerConnection, config, id, role, channels) {
  const ev = events(id);
  const behaviour = channels && channelBehaviour(ev);
  const pc = new RTCPeerConnection(config);
  let reported = '';
  const report = (s) => {
    if (s !== reported) {
      reported = s;
      ev.state(s);
    }
  };
  pc.onicecandidate = (e) => {
    if (process.env.VLN_RTC_PEER_DEBUG) process.stderr.write(`peer ${id} candidate ${e.candidate?.candidate}\n`);
    if (e.candidate) ev.candidate(e.candidate.candidate);
  };
  pc.onconnectionstatechange = () => {
    const s = pc.connectionState;
    if (process.env.VLN_RTC_PEER_DEBUG) process.stderr.write(`peer ${id} connection ${s} ice ${pc.iceConnectionState}\n`);
    if (s === 'connected' || s === 'failed' || s === 'closed') report(s);
  };
  pc.ondatachannel = (e) => behaviour && watchW3CChannel(behaviour, e.channel);
  // DTLS is what this test is about: werift reports "connected" only once
  // SCTP is up as well, so the DTLS transport's own state counts too.
  const poll = setInterval(() => {
    const dtls = pc.sctp?.transport ?? pc.sctp?.dtlsTransport;
    const s = dtls?.state;
    if (s === 'connected' || s === 'failed' || s === 'closed') report(s);
  }, 10);
  poll.unref();
  if (role === 'offer') {
    if (behaviour) {
      for (const c of channelPlan) {
        const options = { ordered: c.ordered, protocol: channelProtocol };
        if (c.maxRetransmits !== undefined) options.maxRetransmits = c.maxRetransmits;
        watchW3CChannel(behaviour, pc.createDataChannel(c.label, options));
      }
    } else {
      pc.createDataChannel('probe');
    }
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    ev.local('offer', pc.localDescription.sdp);
  }
  return {
    async remote(type, sdp) {
      await pc.setRemoteDescription({ type, sdp });
      if (type === 'offer') {
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        ev.local('answer', pc.localDescription.sdp);
      }
    },
    async candidate(line, mid) {
      await pc.addIceCandidate({ candidate: line, sdpMid: mid });
    },
    close() {
      clearInterval(poll);
      pc.close();
    },
  };
}

async function openWerift(id, role, channels) {
  const { RTCPeerConnection } = await import(require.resolve('werift'));
  return openW3C(RTCPeerConnection, {
    // An empty list gets werift's public default server: name one on
    // loopback that never answers, so nothing leaves the machine.
    iceServers: [{ urls: 'stun:127.0.0.1:9' }],
    iceStunGatherTimeout: 1,
    iceUseIpv6: false,
    iceUseTcp: false,
  }, id, role, channels);
}

async function openWrtc(id, role, channels) {
  const wrtc = require('@roamhq/wrtc');
  return openW3C(wrtc.RTCPeerConnection, { iceServers: [] }, id, role, channels);
}

const ndcAdapter = {
  send: (channel, data) => {
    try {
      if (typeof data === 'string') channel.sendMessage(data);
      else channel.sendMessageBinary(data);
    } catch {}
  },
  info: (channel) => {
    // libdatachannel's binding tells no reliability: known only for the
    // channels it made itself.
    const r = channel.__reliability ?? {};
    return {
      label: channel.getLabel(),
      protocol: channel.getProtocol(),
      ordered: channel.__reliability ? !r.unordered : null,
      maxRetransmits: r.maxRetransmits ?? null,
      maxPacketLifeTime: r.maxPacketLifeTime ?? null,
    };
  },
};

function watchNdcChannel(behaviour, channel) {
  const label = channel.getLabel();
  channel.onOpen(() => behaviour.opened(ndcAdapter, channel));
  channel.onMessage((data) => behaviour.message(ndcAdapter, channel, typeof data === 'string' ? data : Buffer.from(data)));
  channel.onClosed(() => behaviour.closed(ndcAdapter, channel));
  if (channel.isOpen()) behaviour.opened(ndcAdapter, channel);
  return label;
}

// Counts what arrives on a channel until `messages` arrived or a 1-byte
// end marker, then reports once. The channel is held here: node-datachannel
// closes a channel whose object the garbage collector took.
const sinks = new Set();
function sinkChannel(ev, channel, messages) {
  sinks.add(channel);
  channel.onClosed(() => sinks.delete(channel));
  let bytes = 0;
  let count = 0;
  let last = 0n;
  let cpu = null;
  let reported = false;
  channel.onMessage((data) => {
    if (reported) return;
    if (!cpu) cpu = process.cpuUsage();
    const end = data.length === 1;
    if (!end) {
      bytes += data.length;
      count++;
      last = process.hrtime.bigint();
    }
    if (end || count === messages) {
      reported = true;
      const used = process.cpuUsage(cpu);
      const mb = bytes / 1048576;
      ev.raw({
        op: 'sunk', bytes, count,
        sinceLastMs: last ? Number(process.hrtime.bigint() - last) / 1e6 : 0,
        cpuMsPerMb: mb > 0 ? (used.user + used.system) / 1000 / mb : 0,
      });
    }
  });
}

async function openLibdatachannel(id, role, channels, sink) {
  const ndc = require('node-datachannel');
  const ev = events(id);
  const behaviour = channels && channelBehaviour(ev);
  const pc = new ndc.PeerConnection(`peer${id}`, {
    iceServers: [], bindAddress: '127.0.0.1', enableIceTcp: false, maxMessageSize: 1048576,
  });
  pc.onLocalDescription((sdp, type) => ev.local(type.toLowerCase(), sdp));
  pc.onLocalCandidate((candidate) => ev.candidate(candidate));
  pc.onStateChange((state) => {
    if (state === 'connected' || state === 'failed' || state === 'closed') ev.state(state);
  });
  pc.onDataChannel((channel) => {
    if (sink) sinkChannel(ev, channel, sink);
    else if (behaviour) watchNdcChannel(behaviour, channel);
  });
  if (role === 'offer') {
    if (behaviour) {
      for (const c of channelPlan) {
        const init = { protocol: channelProtocol, unordered: !c.ordered };
        if (c.maxRetransmits !== undefined) init.maxRetransmits = c.maxRetransmits;
        const channel = pc.createDataChannel(c.label, init);
        channel.__reliability = init;
        watchNdcChannel(behaviour, channel);
      }
    } else {
      pc.createDataChannel('probe');
    }
  }
  return {
    remote(type, sdp) {
      pc.setRemoteDescription(sdp, type);
    },
    candidate(line, mid) {
      // Refused (thrown) before the remote description: the test sends
      // ours only after the description, so this is a fault to report.
      pc.addRemoteCandidate(line, mid);
    },
    close() {
      pc.close();
    },
  };
}

async function openAiortc(id, role, channels) {
  const ev = events(id);
  // Debian's interpreter: python3-aiortc is installed for it, not for any other on PATH.
  const args = [path.join(here, 'aiortc_peer.py'), role];
  if (channels) args.push('channels');
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let m;
    try {
      m = JSON.parse(line);
    } catch {
      return;
    }
    if (m.op === 'local') ev.local(m.type, m.sdp);
    else if (m.op === 'candidate') ev.candidate(m.candidate);
    else if (m.op === 'state') ev.state(m.state);
    else if (m.op === 'error') ev.error(m.message);
    else if (m.op === 'channel' || m.op === 'channel_closed') ev.raw(m);
  });
  const send = (m) => child.stdin.write(JSON.stringify(m) + '\n');
  return {
    remote: (type, sdp) => send({ op: 'remote', type, sdp }),
    candidate: (line, mid) => send({ op: 'candidate', candidate: line, mid }),
    close: () => {
      send({ op: 'close' });
      setTimeout(() => child.kill(), 500).unref();
    },
  };
}

const openers = { werift: openWerift, wrtc: openWrtc, libdatachannel: openLibdatachannel, aiortc: openAiortc };

// A peer in a child process of its own: the child is this script, its
// messages pass through here both ways.
const childPorts = new Map(); // the child's port -> its peer id
async function openInChild(m) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url)], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, VLN_RTC_PEER_CHILD: '1' },
  });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      const [word, n] = line.split(' ');
      if (word === 'listening') resolve(Number(n));
      else reject(new Error(`child peer host said ${line}`));
    });
    child.once('exit', () => reject(new Error('child peer host ended')));
  });
  childPorts.set(port, m.id);
  const forward = (message) => socket.send(Buffer.from(JSON.stringify(message)), port, '127.0.0.1');
  forward({ ...m, process: false });
  return {
    remote: (type, sdp) => forward({ op: 'remote', id: m.id, type, sdp }),
    candidate: (line, mid) => forward({ op: 'candidate', id: m.id, candidate: line, mid }),
    close() {
      forward({ op: 'close', id: m.id });
      setTimeout(() => child.kill(), 500).unref();
    },
    vanish() {
      childPorts.delete(port);
      child.kill('SIGKILL');
    },
  };
}

async function handle(m) {
  if (m.op === 'open' && m.process) {
    peers.set(m.id, await openInChild(m));
  } else if (m.op === 'open') {
    const open = openers[m.impl];
    if (!open) throw new Error(`no peer ${m.impl}`);
    peers.set(m.id, await open(m.id, m.role, Boolean(m.channels), m.sink));
    reply({ op: 'opened', id: m.id });
  } else if (m.op === 'vanish') {
    const peer = peers.get(m.id);
    if (!peer?.vanish) throw new Error(`peer ${m.id} is not in a process of its own`);
    peer.vanish();
    peers.delete(m.id);
    reply({ op: 'vanished', id: m.id });
  } else if (m.op === 'remote') {
    await peers.get(m.id)?.remote(m.type, m.sdp);
  } else if (m.op === 'candidate') {
    await peers.get(m.id)?.candidate(m.candidate, m.mid);
  } else if (m.op === 'close') {
    peers.get(m.id)?.close();
    peers.delete(m.id);
  } else if (m.op === 'throughput') {
    reply({ op: 'throughput', id: m.id, ...(await throughputLibdatachannel(m.reliable, m.message, m.total)) });
  } else if (m.op === 'peak') {
    reply({ op: 'peak', id: m.id, maxRssKib: process.resourceUsage().maxRSS });
  } else if (m.op === 'bench') {
    reply({ op: 'bench', id: m.id, times: await benchLibdatachannel(m.runs) });
  }
}

// libdatachannel against itself in this process, signalling directly: the
// milliseconds from the offer (createDataChannel sets the local
// description) to the offerer's "connected", which libdatachannel reports
// once DTLS and the SCTP association (two more loopback round trips) are up.
async function benchLibdatachannel(runs) {
  const ndc = require('node-datachannel');
  const times = [];
  for (let r = 0; r < runs; r++) {
    const config = { iceServers: [], bindAddress: '127.0.0.1', enableIceTcp: false };
    const a = new ndc.PeerConnection('benchA', config);
    const b = new ndc.PeerConnection('benchB', config);
    const done = new Promise((resolve) => a.onStateChange((s) => s === 'connected' && resolve()));
    // libdatachannel may report a candidate before its description reached
    // the other side, which refuses it then: candidates wait for it.
    const link = (from, to) => {
      let described = false;
      const waiting = [];
      from.onLocalDescription((sdp, type) => {
        to.setRemoteDescription(sdp, type);
        described = true;
        for (const [c, mid] of waiting.splice(0)) to.addRemoteCandidate(c, mid);
      });
      from.onLocalCandidate((c, mid) => (described ? to.addRemoteCandidate(c, mid) : waiting.push([c, mid])));
    };
    link(a, b);
    link(b, a);
    b.onDataChannel(() => {});
    const start = process.hrtime.bigint();
    a.createDataChannel('bench');
    await done;
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    a.close();
    b.close();
  }
  return times;
}

// libdatachannel against itself: one channel, the sender keeping at most
// 1 MiB buffered as ours does; MB/s, CPU milliseconds per MB of this
// process (both ends), and the share of messages delivered.
async function throughputLibdatachannel(reliable, message, total) {
  const ndc = require('node-datachannel');
  const config = { iceServers: [], bindAddress: '127.0.0.1', enableIceTcp: false };
  const a = new ndc.PeerConnection('tputA', config);
  const b = new ndc.PeerConnection('tputB', config);
  const link = (from, to) => {
    let described = false;
    const waiting = [];
    from.onLocalDescription((sdp, type) => {
      to.setRemoteDescription(sdp, type);
      described = true;
      for (const [c, mid] of waiting.splice(0)) to.addRemoteCandidate(c, mid);
    });
    from.onLocalCandidate((c, mid) => (described ? to.addRemoteCandidate(c, mid) : waiting.push([c, mid])));
  };
  link(a, b);
  link(b, a);
  const messages = Math.floor(total / message);
  let received = 0;
  let count = 0;
  let last = 0n; // when the last message arrived: a lost marker costs nothing
  let finish;
  const finished = new Promise((resolve) => (finish = resolve));
  let receiving = null; // held: a collected channel object closes its channel
  b.onDataChannel((channel) => {
    receiving = channel;
    channel.onMessage((data) => {
      if (data.length === 1) return finish();
      received += data.length;
      last = process.hrtime.bigint();
      if (++count === messages) finish();
    });
  });
  const init = reliable ? {} : { unordered: true, maxRetransmits: 1 };
  const channel = a.createDataChannel('bench', init);
  await new Promise((resolve) => channel.onOpen(resolve));
  const chunk = Buffer.alloc(message, 7);
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  channel.setBufferedAmountLowThreshold(1 << 19);
  let sent = 0;
  await new Promise((resolve) => {
    const pump = () => {
      while (sent < messages && channel.bufferedAmount() <= 1 << 20) {
        channel.sendMessageBinary(chunk);
        sent++;
      }
      if (sent === messages) resolve();
    };
    channel.onBufferedAmountLow(pump);
    pump();
  });
  if (!reliable) {
    while (channel.bufferedAmount() > 0) await new Promise((r) => setTimeout(r, 1));
    channel.sendMessageBinary(Buffer.alloc(1));
  }
  await Promise.race([finished, new Promise((r) => setTimeout(r, 60000))]);
  const seconds = Number(last - start) / 1e9;
  const used = process.cpuUsage(cpu);
  const mb = received / 1048576;
  receiving?.close();
  a.close();
  b.close();
  return { mbPerS: mb / seconds, cpuMsPerMb: (used.user + used.system) / 1000 / mb, delivered: count / messages };
}

// One peer's messages run in arrival order: a description must not
// overtake the peer's own opening.
const chains = new Map();
function enqueue(m) {
  const previous = chains.get(m.id) ?? Promise.resolve();
  const next = previous
    .then(() => handle(m))
    .catch((err) => reply({ op: 'error', id: m.id, message: String(err?.message || err) }));
  chains.set(m.id, next);
}

socket.on('message', (msg, rinfo) => {
  let m;
  try {
    m = JSON.parse(msg.toString());
  } catch {
    return;
  }
  if (rinfo.address === '127.0.0.1' && childPorts.has(rinfo.port)) {
    reply(m); // from a child's peer to its test
    return;
  }
  client = rinfo;
  if (m.op === 'open') clients.set(m.id, rinfo);
  enqueue(m);
});

socket.bind(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${socket.address().port}\n`);
});
const stop = () => {
  for (const p of peers.values()) {
    if (p.vanish) {
      p.vanish();
      continue;
    }
    try {
      p.close();
    } catch {}
  }
  setTimeout(() => process.exit(0), 300).unref();
};
process.on('SIGTERM', stop);
// A child ends with its parent, however the parent ended.
if (process.env.VLN_RTC_PEER_CHILD) process.stdin.on('end', stop).resume();
process.on('SIGINT', stop);
