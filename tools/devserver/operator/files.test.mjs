// The simulated operator's file transfer against a scripted host: what it
// sends back for a good transfer, what it counts as a violation, and how it
// misbehaves when asked to.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import test from 'node:test';
import { FileOperator, newId } from './files.mjs';

const SESSION = newId();

function operator(behaviour) {
  const sent = [];
  const op = new FileOperator({ sessionId: SESSION, send: (p) => sent.push(p), behaviour });
  const host = (payload) => op.onHostPayload({ ...payload, session: SESSION });
  return { op, sent, host, kinds: (k) => sent.filter((p) => p.kind === k) };
}

// The host's side of one file: offer, then chunks within the window as acks come back.
function sendFile(o, bytes, { chunk = 16384, digest } = {}) {
  const id = newId();
  o.host({ kind: 'file.offer', id, name: 'a.bin', size: bytes.length, flowVersion: 1 });
  for (let at = 0; at < bytes.length; at += chunk) {
    o.host({ kind: 'file.chunk', id, offset: at, data: bytes.subarray(at, at + chunk).toString('base64') });
  }
  o.host({ kind: 'file.finish', id, sha256: digest ?? createHash('sha256').update(bytes).digest('hex') });
  return id;
}

test('a good transfer is accepted with the window, acknowledged chunk by chunk and completed', () => {
  const o = operator();
  const bytes = randomBytes(40000);
  const id = sendFile(o, bytes);
  assert.deepEqual(o.kinds('file.accept')[0], { kind: 'file.accept', id, flowVersion: 1, windowBytes: 65536, session: SESSION });
  assert.deepEqual(o.kinds('file.ack').map((a) => a.offset), [16384, 32768, 40000]);
  const sha = createHash('sha256').update(bytes).digest('hex');
  assert.equal(o.kinds('file.complete')[0].sha256, sha);
  assert.equal(o.kinds('file.verifying').length, 1);
  assert.deepEqual(o.op.violations, []);
  assert.equal(o.op.state().incoming[0].state, 'complete');
});

test('oversized chunks, gaps and a wrong digest are violations', () => {
  const o = operator();
  sendFile(o, randomBytes(40000), { chunk: 20000 });
  assert.ok(o.op.violations.some((v) => /chunk of 20000 bytes/.test(v.problem)));
  const p = operator();
  const id = newId();
  p.host({ kind: 'file.offer', id, name: 'b.bin', size: 10, flowVersion: 1 });
  p.host({ kind: 'file.chunk', id, offset: 5, data: randomBytes(5).toString('base64') });
  p.host({ kind: 'file.chunk', id, offset: 5, data: 'AAAA=' });
  assert.ok(p.op.violations.some((v) => /expected 0/.test(v.problem)));
  assert.ok(p.op.violations.some((v) => /non-canonical/.test(v.problem)));
  const q = operator();
  sendFile(q, randomBytes(100), { digest: '0'.repeat(64) });
  assert.ok(q.op.violations.some((v) => /digest/.test(v.problem)));
  assert.equal(q.kinds('file.cancel').length, 1);
});

test('misbehaviour on request', () => {
  const wrong = operator({ completeDigest: 'wrong' });
  sendFile(wrong, randomBytes(10));
  assert.equal(wrong.kinds('file.complete')[0].sha256, '0'.repeat(64));

  const cancelling = operator({ cancelAfterBytes: 16384, cancelReason: 'receiver_not_ready' });
  const id = sendFile(cancelling, randomBytes(50000));
  assert.deepEqual(cancelling.kinds('file.cancel'), [{ kind: 'file.cancel', id, reason: 'receiver_not_ready', session: SESSION }]);
  assert.equal(cancelling.kinds('file.complete').length, 0);

  // Sending to the host: non-canonical Base64, an out-of-order chunk, five ids.
  for (const misbehave of ['base64', 'order', 'fifth']) {
    const s = operator();
    const out = s.op.offer({ name: 'x.bin', bytes: randomBytes(20000), misbehave });
    s.host({ kind: 'file.accept', id: out, flowVersion: 1, windowBytes: 65536 });
    const chunks = s.kinds('file.chunk');
    if (misbehave === 'base64') assert.ok(chunks.some((c) => Buffer.from(c.data, 'base64').toString('base64') !== c.data));
    if (misbehave === 'order') assert.equal(chunks[1].offset, 16385);
    if (misbehave === 'fifth') assert.equal(new Set(s.kinds('file.offer').map((m) => m.id)).size, 5);
  }
});

test('sending to the host within its window, and a wrong digest or size on request', () => {
  const bytes = randomBytes(100000);
  const s = operator();
  const id = s.op.offer({ name: 'report.pdf', bytes });
  assert.deepEqual(s.kinds('file.offer')[0], { kind: 'file.offer', id, name: 'report.pdf', size: 100000, flowVersion: 1, session: SESSION });
  s.host({ kind: 'file.accept', id, flowVersion: 1, windowBytes: 65536 });
  // Four chunks fill the window; each ack lets the next go.
  assert.equal(s.kinds('file.chunk').length, 4);
  s.host({ kind: 'file.ack', id, offset: 16384 });
  assert.equal(s.kinds('file.chunk').length, 5);
  for (const offset of [32768, 49152, 65536, 81920, 98304, 100000]) s.host({ kind: 'file.ack', id, offset });
  const sent = Buffer.concat(s.kinds('file.chunk').map((c) => Buffer.from(c.data, 'base64')));
  assert.ok(sent.equals(bytes));
  const digest = createHash('sha256').update(bytes).digest('hex');
  assert.equal(s.kinds('file.finish')[0].sha256, digest);
  s.host({ kind: 'file.verifying', id });
  s.host({ kind: 'file.complete', id, sha256: digest });
  assert.equal(s.op.state().outgoing[0].state, 'complete');
  assert.equal(s.op.state().outgoing[0].verifying, 1);

  const wrong = operator();
  const w = wrong.op.offer({ name: 'a.bin', bytes: randomBytes(10), misbehave: 'digest' });
  wrong.host({ kind: 'file.accept', id: w, flowVersion: 1, windowBytes: 65536 });
  wrong.host({ kind: 'file.ack', id: w, offset: 10 });
  const finish = wrong.kinds('file.finish')[0].sha256;
  assert.match(finish, /^[0-9a-f]{64}$/);
  assert.notEqual(finish, createHash('sha256').update(wrong.op.outgoing.get(w).bytes).digest('hex'));

  const big = operator();
  big.op.offer({ name: 'big.bin', bytes: Buffer.alloc(0), size: 68719476737 });
  assert.equal(big.kinds('file.offer')[0].size, 68719476737);
});

test('a transfer stays on the route of its offer: answers go there, its messages on the other route are violations', () => {
  const relay = [];
  const direct = [];
  const op = new FileOperator({ sessionId: SESSION, send: (p) => relay.push(p), sendDirect: (p) => direct.push(p) });
  const id = newId();
  const bytes = randomBytes(100);
  op.onDirectText(JSON.stringify({ kind: 'file.offer', id, name: 'a.bin', size: 100, flowVersion: 1, session: SESSION }));
  op.onHostPayload({ kind: 'file.chunk', id, offset: 0, data: bytes.toString('base64'), session: SESSION });
  op.onDirectText(JSON.stringify({ kind: 'file.chunk', id, offset: 0, data: bytes.toString('base64'), session: SESSION }));
  op.onDirectText(JSON.stringify({ kind: 'file.finish', id, sha256: createHash('sha256').update(bytes).digest('hex'), session: SESSION }));
  assert.deepEqual(relay, []);
  assert.deepEqual(direct.map((p) => p.kind), ['file.accept', 'file.ack', 'file.verifying', 'file.complete']);
  assert.deepEqual(op.violations, [{ id, problem: 'file.chunk on the relay route' }]);
  // The operator's own offer on the direct route: the host's answers come back there.
  const out = op.offer({ name: 'b.bin', bytes, route: 'direct' });
  op.onDirectText(JSON.stringify({ kind: 'file.accept', id: out, flowVersion: 1, windowBytes: 65536, session: SESSION }));
  op.onDirectText(JSON.stringify({ kind: 'file.ack', id: out, offset: 100, session: SESSION }));
  assert.deepEqual(direct.slice(4).map((p) => p.kind), ['file.offer', 'file.chunk', 'file.finish']);
  op.onDirectText('not json');
  assert.equal(op.violations.length, 2);
});
