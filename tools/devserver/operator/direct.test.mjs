// The operator simulator's VLW2 and p2p.wan against the host's own forms:
// header fields at their offsets, fragments in any order, the frame
// acknowledgement and the echo written byte for byte as the host writes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DirectOperator, encodeFragment, parseFragment, wanText, VLW2_PAYLOAD } from './direct.mjs';

const nonce = '0123456789abcdef0123456789abcdef';

test('fragments at the boundaries', () => {
  for (const [size, count, last] of [[1, 1, 1], [16328, 1, 16328], [16329, 2, 1], [5242880, 322, 5242880 - 321 * 16328]]) {
    const message = Buffer.alloc(size, 7);
    const f = parseFragment(encodeFragment(nonce, 9, message, count - 1));
    assert.equal(f.count, count);
    assert.equal(f.length, last);
    assert.equal(f.offset, (count - 1) * VLW2_PAYLOAD);
    assert.equal(f.nonce, nonce);
  }
  const bad = encodeFragment(nonce, 1, Buffer.from('x'), 0);
  bad.writeUInt32LE(1, 36);
  assert.equal(parseFragment(bad), null);
  assert.equal(parseFragment(Buffer.alloc(56)), null);
});

test('wan texts have the host key order', () => {
  assert.equal(wanText('frame', nonce, 18446744073709551615n),
    `{"kind":"p2p.wan","nonce":"${nonce}","sequence":"18446744073709551615","type":"frame","version":2}`);
});

test('reassembles in reverse order, acknowledges once and answers pings', () => {
  const sent = [];
  const op = new DirectOperator({ send: () => {}, behaviour: { pings: false } });
  op.sendOn = (label, data) => sent.push([label, data]) > 0;
  const message = Buffer.alloc(3 * VLW2_PAYLOAD + 5);
  for (let i = 0; i < message.length; i++) message[i] = i & 0xff;
  for (let i = 3; i >= 0; i--) op.onFragment(encodeFragment(nonce, 4, message, i));
  assert.equal(op.screenMessages.length, 1);
  assert.equal(op.screenMessages[0].bytes, message.length);
  assert.deepEqual(sent, [['control', wanText('frame', nonce, '4')]]);
  op.onMessage('control', wanText('ping', nonce, 3));
  assert.deepEqual(sent[1], ['control', wanText('echo', nonce, '3')]);
  assert.equal(op.counts.badWan, 0);
  op.close();
});
