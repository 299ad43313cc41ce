// The server's UDP screen relay against a client socket that plays the host:
// hellos are acknowledged with the same token (or not, late, wrongly, after
// an oversized datagram, when told), the host's sealed fragments are opened
// and reassembled, and datagrams that fail a check are dropped.
import assert from 'node:assert/strict';
import { createCipheriv, randomBytes } from 'node:crypto';
import dgram from 'node:dgram';
import { once } from 'node:events';
import test from 'node:test';
import { UdpRelay } from './udp-relay.mjs';
import { startUdp } from './udp.mjs';

const token = randomBytes(16);
const key = randomBytes(32);
const header = (type, t = token) => Buffer.concat([Buffer.from('VLNU'), t, Buffer.from([type])]);

function seal(frameId, index, count, chunk, { flip = -1 } = {}) {
  const record = Buffer.alloc(13);
  record[0] = 1;
  record.writeUInt32BE(frameId, 1);
  record.writeUInt16BE(index, 5);
  record.writeUInt16BE(count, 7);
  record.writeUInt16BE(640, 9);
  record.writeUInt16BE(480, 11);
  const h = header(1);
  const nonce = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', key, nonce);
  c.setAAD(h);
  const body = Buffer.concat([c.update(Buffer.concat([record, chunk])), c.final(), c.getAuthTag()]);
  const datagram = Buffer.concat([h, nonce, body]);
  if (flip >= 0) datagram[flip] ^= 1;
  return datagram;
}

async function pair(t) {
  const relay = new UdpRelay();
  const frames = [];
  relay.add(token.toString('base64'), key.toString('base64'), (f) => frames.push(f));
  const server = dgram.createSocket('udp4');
  server.on('message', (m, r) => relay.onDatagram(m, r, server));
  server.bind(0, '127.0.0.1');
  await once(server, 'listening');
  const client = dgram.createSocket('udp4');
  client.bind(0, '127.0.0.1');
  await once(client, 'listening');
  const received = [];
  client.on('message', (m) => received.push(m));
  t.after(() => { server.close(); client.close(); });
  const send = (b) => client.send(b, server.address().port, '127.0.0.1');
  const until = async (done) => {
    for (let i = 0; i < 500 && !done(); i++) await new Promise((r) => setTimeout(r, 5));
    return done();
  };
  return { relay, frames, received, send, until };
}

test('a hello gets an acknowledgement with the same token; other tokens and roles none', async (t) => {
  const p = await pair(t);
  p.send(header(1, randomBytes(16)));
  p.send(header(3));
  p.send(header(1));
  assert.ok(await p.until(() => p.received.length === 1));
  assert.deepEqual(p.received[0], header(0));
  p.send(header(2));
  assert.ok(await p.until(() => p.received.length === 2));
});

test('acknowledgements switched off, delayed, wrong or after an oversized datagram', async (t) => {
  const p = await pair(t);
  const session = [...p.relay.sessions.values()][0];
  p.relay.configure({ acks: false });
  p.send(header(1));
  assert.ok(await p.until(() => session.counts.hellos === 1));
  p.relay.configure({ acks: true, wrongToken: true, oversized: true });
  p.send(header(1));
  assert.ok(await p.until(() => p.received.length === 2));
  assert.ok(p.received[0].length > 1400, "longer than the receiver reads");
  assert.notDeepEqual(p.received[1].subarray(4, 20), token);
  p.relay.configure({ wrongToken: false, oversized: false, delayMs: 300 });
  const sent = Date.now();
  p.send(header(1));
  assert.ok(await p.until(() => p.received.length === 3));
  assert.ok(Date.now() - sent >= 290);
  assert.deepEqual(p.received[2], header(0));
});

test('sealed fragments are opened and reassembled; tampered ones are dropped', async (t) => {
  const p = await pair(t);
  const frame = randomBytes(2500);
  p.send(seal(5, 2, 3, frame.subarray(2300)));
  p.send(seal(5, 0, 3, frame.subarray(0, 1150)));
  p.send(seal(5, 1, 3, frame.subarray(1150, 2300), { flip: 10 }));  // the header is authenticated
  p.send(seal(5, 1, 3, frame.subarray(1150, 2300), { flip: 40 }));
  p.send(seal(5, 1, 3, frame.subarray(1150, 2300)));
  assert.ok(await p.until(() => p.frames.length === 1));
  assert.deepEqual(p.frames[0].bytes, frame);
  assert.equal(p.frames[0].frameId, 5);
  assert.equal(p.frames[0].width, 640);
  p.send(seal(4, 0, 1, Buffer.from('older')));
  p.send(seal(6, 0, 1, Buffer.from('newer')));
  assert.ok(await p.until(() => p.frames.length === 2));
  assert.equal(p.frames[1].frameId, 6);
  const session = [...p.relay.sessions.values()][0];
  assert.equal(session.counts.rejected, 1);
});

// The host sends a frame's datagrams back to back; while the server's loop
// is busy elsewhere they wait in the socket's receive buffer. Four 1920x1080
// frames (95 datagrams each) sent within one turn of the loop must all arrive.
test('the server\'s socket holds the bursts of several large frames while its loop is busy', async (t) => {
  const relay = new UdpRelay();
  const frames = [];
  relay.add(token.toString('base64'), key.toString('base64'), (f) => frames.push(f));
  const [server] = await startUdp(0, { onRelay: (m, r, s) => relay.onDatagram(m, r, s), families: ['udp4'] });
  const client = dgram.createSocket('udp4');
  t.after(() => { server.close(); client.close(); });
  const count = 95;
  const datagrams = [];
  for (let frameId = 1; frameId <= 4; frameId++) {
    for (let i = 0; i < count; i++) datagrams.push(seal(frameId, i, count, randomBytes(1150)));
  }
  await new Promise((r) => client.connect(server.address().port, '127.0.0.1', r));
  // Synchronous sends: nothing is read until this loop turn ends.
  for (const d of datagrams) client.send(d);
  const started = Date.now();
  while (frames.length < 4 && Date.now() - started < 3000) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(frames.map((f) => f.frameId), [1, 2, 3, 4]);
  // A frame that a newer one overtakes with a fragment missing is counted as lost.
  const session = [...relay.sessions.values()][0];
  assert.equal(session.counts.incomplete, 0);
  client.send(seal(5, 0, 2, randomBytes(1150)));
  client.send(seal(6, 0, 1, randomBytes(100)));
  while (frames.length < 5 && Date.now() - started < 3000) await new Promise((r) => setTimeout(r, 10));
  assert.equal(frames[4].frameId, 6);
  assert.equal(session.counts.incomplete, 1);
});
