// The simulated operator's folder side against itself: one FolderOperator
// sends a folder and another receives it, as the host and the operator
// would; the manifest is the host's form, every file arrives as the next
// entry, and a manifest out of order or with another digest is refused.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import test from 'node:test';
import { FolderOperator, manifestText } from './folders.mjs';
import { newId } from './files.mjs';

const SESSION = newId();
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

function pair() {
  const queue = [];
  const a = new FolderOperator({ sessionId: SESSION, send: (p) => queue.push([b, p]) });
  const b = new FolderOperator({ sessionId: SESSION, send: (p) => queue.push([a, p]) });
  const run = () => {
    for (let i = 0; i < 10000 && queue.length; i++) {
      const [to, p] = queue.shift();
      to.onHostPayload(p);
    }
  };
  return { a, b, run, queue };
}

test('a folder goes whole from one side to the other', async () => {
  const { a, b, run } = pair();
  const entries = [
    { path: '여름', directory: true, bytes: Buffer.alloc(0) },
    { path: '여름/바다.jpg', directory: false, bytes: randomBytes(70000) },
    { path: '빈 파일.txt', directory: false, bytes: Buffer.alloc(0) },
  ];
  a.sendFolder({ root: '사진', entries });
  // The sender repeats folder.finish until it is answered: deliver until
  // both sides are complete.
  const done = () => b.state().incoming.state === 'complete' && a.state().outgoing.state === 'complete';
  for (const end = Date.now() + 5000; (run(), !done()) && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 10));
  }
  const got = b.state();
  assert.equal(got.incoming.state, 'complete');
  assert.deepEqual(got.incoming.files.map((f) => [f.entry, f.sha256]), [[1, sha256(entries[1].bytes)], [2, sha256(Buffer.alloc(0))]]);
  assert.equal(a.state().outgoing.state, 'complete');
  assert.deepEqual(got.violations, []);
  a.close();
  b.close();
});

test('the manifest is the host\'s compact form with its keys in byte order', () => {
  assert.equal(manifestText('r', [{ path: 'a', directory: true }, { path: 'a/b', directory: false, bytes: Buffer.alloc(3) }]),
    '{"entries":[{"directory":true,"path":"a","size":0},{"directory":false,"path":"a/b","size":3}],"root":"r","version":1}');
});

test('a manifest out of order or with another digest is refused', () => {
  for (const bad of ['order', 'digest']) {
    const sent = [];
    const b = new FolderOperator({ sessionId: SESSION, send: (p) => sent.push(p) });
    const text = Buffer.from(manifestText('r', []));
    const id = newId();
    b.onHostPayload({ kind: 'folder.offer', id, name: 'r', manifestBytes: text.length,
      sha256: bad === 'digest' ? '0'.repeat(64) : sha256(text), folderVersion: 1 });
    b.onHostPayload({ kind: 'folder.manifest', id, offset: bad === 'order' ? 1 : 0, data: text.toString('base64') });
    assert.equal(b.state().incoming.state, 'refused', bad);
    assert.deepEqual(sent.map((p) => p.kind), ['file.cancel'], bad);
  }
});
