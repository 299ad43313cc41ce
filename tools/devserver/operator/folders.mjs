// The simulated operator's side of folder transfer, on the direct path's
// channel "file" (folders never go over the relay). Receiving: it takes the
// host's folder.offer, reassembles the manifest in order, checks its SHA-256
// over the bytes that arrived and its form, answers folder.accept, takes the
// entries' files through its FileOperator and answers folder.finish with
// folder.complete once every file entry arrived with its digest. Sending:
// it builds a manifest of its own (compact JSON, keys in byte order, as the
// host writes it), offers it, sends it in 16384-byte chunks, waits for
// folder.accept, offers each file as the next entry, and repeats
// folder.finish every second until folder.complete.
//
// new FolderOperator({sessionId, send}) with send(payload) putting one
// payload on the data channel "file" toward the host.
import { createHash } from 'node:crypto';
import { FileOperator, newId } from './files.mjs';

const CHUNK = 16384;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const lastSegment = (p) => p.slice(p.lastIndexOf('/') + 1);

// {"entries":[{"directory","path","size"}...],"root","version":1}
export function manifestText(root, entries) {
  return JSON.stringify({
    entries: entries.map((e) => ({ directory: e.directory, path: e.path, size: e.directory ? 0 : e.bytes.length })),
    root,
    version: 1,
  });
}

export class FolderOperator {
  constructor({ sessionId, send }) {
    this.files = new FileOperator({ sessionId, send });
    this.incoming = null; // the folder the host sends
    this.outgoing = null; // the folder this operator sends
    this.violations = [];
    this.timer = null;
  }

  send(payload) {
    this.files.send(payload);
  }

  // Whether a message from the host's data channel "file" is this side's:
  // a folder message, an entry's offer, or a message of a folder or entry
  // it knows. Single files belong to the session's file operator.
  owns(p) {
    if (!p || typeof p !== 'object') return false;
    if (String(p.kind).startsWith('folder.') || p.folderId !== undefined) return true;
    return [this.incoming?.id, this.outgoing?.id].includes(p.id) || this.files.incoming.has(p.id) || this.files.outgoing.has(p.id);
  }

  onHostPayload(p) {
    if (!p || typeof p !== 'object') return;
    const inId = this.incoming?.id;
    const outId = this.outgoing?.id;
    switch (p.kind) {
      case 'folder.offer': return this.onOffer(p);
      case 'folder.manifest': return p.id === inId ? this.onManifest(p) : undefined;
      case 'folder.finish': return p.id === inId ? this.onFinish(p) : undefined;
      case 'folder.accept': return p.id === outId ? this.onAccept(p) : undefined;
      case 'folder.complete': return p.id === outId ? this.onComplete(p) : undefined;
      case 'file.cancel':
        if (p.id === inId) this.incoming.state = 'cancelled';
        if (p.id === outId) this.end('cancelled', p.reason);
        break;
      default: break;
    }
    this.files.onHostPayload(p);
    if (this.outgoing?.state === 'files') this.afterFileAnswer();
  }

  // --- receiving a folder from the host ---

  onOffer(m) {
    this.incoming = {
      id: m.id, name: m.name, manifestBytes: m.manifestBytes, sha256: m.sha256, folderVersion: m.folderVersion,
      chunks: [], received: 0, state: 'manifest', entries: [], offeredAt: Date.now(), completedAt: 0,
    };
  }

  onManifest(m) {
    const f = this.incoming;
    if (f.state !== 'manifest') return;
    const bytes = Buffer.from(m.data, 'base64');
    if (m.offset !== f.received || f.received + bytes.length > f.manifestBytes) {
      this.violations.push(`manifest chunk at ${m.offset} of ${bytes.length} bytes after ${f.received}`);
      return this.refuse(f);
    }
    f.chunks.push(bytes);
    f.received += bytes.length;
    if (f.received < f.manifestBytes) return;
    const text = Buffer.concat(f.chunks);
    let manifest = null;
    try {
      manifest = JSON.parse(text.toString('utf8'));
    } catch {}
    if (sha256(text) !== f.sha256 || manifest?.root !== f.name || manifest?.version !== 1 ||
        manifestText(manifest.root, manifest.entries.map((e) => ({ ...e, bytes: { length: e.size } }))) !== text.toString('utf8')) {
      this.violations.push('the manifest is not the one offered, or not in the host\'s form');
      return this.refuse(f);
    }
    f.entries = manifest.entries;
    f.state = 'files';
    this.send({ kind: 'folder.accept', id: f.id, sha256: f.sha256 });
  }

  refuse(f) {
    f.state = 'refused';
    this.send({ kind: 'file.cancel', id: f.id });
  }

  // Every file entry arrived, in order, with the SHA-256 of its bytes.
  receivedEntries() {
    const f = this.incoming;
    return [...this.files.incoming.values()].filter((t) => t.folderId === f.id);
  }

  onFinish(m) {
    const f = this.incoming;
    if (m.sha256 !== f.sha256 || !['files', 'complete'].includes(f.state)) return;
    const wanted = f.entries.map((e, i) => (e.directory ? -1 : i)).filter((i) => i >= 0);
    const got = this.receivedEntries();
    const whole = got.length === wanted.length && got.every((t, n) => t.folderEntry === wanted[n] && t.state === 'complete');
    if (!whole) return;
    if (f.state !== 'complete') {
      f.state = 'complete';
      f.completedAt = Date.now();
    }
    this.send({ kind: 'folder.complete', id: f.id, sha256: f.sha256 });
  }

  // --- sending a folder to the host ---

  // sendFolder({root, entries: [{path, directory, bytes (Buffer)}]}) -> id
  sendFolder({ root, entries }) {
    const text = Buffer.from(manifestText(root, entries), 'utf8');
    const f = {
      id: newId(), root, entries, text, sha256: sha256(text), state: 'offered', next: 0, current: null,
      offeredAt: Date.now(), completedAt: 0, finishes: 0, reason: '',
    };
    this.outgoing = f;
    this.send({ kind: 'folder.offer', id: f.id, name: root, manifestBytes: text.length, sha256: f.sha256, folderVersion: 1 });
    for (let at = 0; at < text.length; at += CHUNK) {
      this.send({ kind: 'folder.manifest', id: f.id, offset: at, data: text.subarray(at, at + CHUNK).toString('base64') });
    }
    return f.id;
  }

  onAccept(m) {
    const f = this.outgoing;
    if (f.state !== 'offered' || m.sha256 !== f.sha256) return;
    f.state = 'files';
    this.sendNext();
  }

  afterFileAnswer() {
    const f = this.outgoing;
    const t = f.current && this.files.outgoing.get(f.current);
    if (!t) return;
    if (t.state === 'complete') this.sendNext();
    else if (['cancelled', 'digest-mismatch'].includes(t.state)) this.end('cancelled', t.cancelReason ?? t.state);
  }

  sendNext() {
    const f = this.outgoing;
    while (f.next < f.entries.length && f.entries[f.next].directory) f.next++;
    if (f.next < f.entries.length) {
      const e = f.entries[f.next];
      f.current = this.files.offer({
        name: lastSegment(e.path), bytes: e.bytes, extra: { folderVersion: 1, folderId: f.id, folderEntry: f.next },
      });
      f.next++;
      return;
    }
    f.current = null;
    f.state = 'finishing';
    const finish = () => {
      if (f.state !== 'finishing' || this.files.closed) return this.stopTimer();
      f.finishes++;
      this.send({ kind: 'folder.finish', id: f.id, sha256: f.sha256 });
    };
    finish();
    this.timer = setInterval(finish, 1000);
  }

  onComplete(m) {
    if (this.outgoing.state === 'finishing' && m.sha256 === this.outgoing.sha256) this.end('complete');
  }

  end(state, reason = '') {
    this.outgoing.state = state;
    this.outgoing.reason = reason;
    this.outgoing.completedAt = Date.now();
    this.stopTimer();
  }

  stopTimer() {
    clearInterval(this.timer);
    this.timer = null;
  }

  state() {
    const incoming = this.incoming && (({ chunks, ...rest }) => ({
      ...rest,
      files: this.receivedEntries().map((t) => ({ entry: t.folderEntry, name: t.name, size: t.size, sha256: t.sha256, state: t.state })),
    }))(this.incoming);
    const outgoing = this.outgoing && (({ entries, text, ...rest }) => ({
      ...rest, entries: entries.length, bytes: entries.reduce((n, e) => n + (e.directory ? 0 : e.bytes.length), 0),
      manifestBytes: text.length,
    }))(this.outgoing);
    return { incoming, outgoing, files: this.files.state(), violations: [...this.violations, ...this.files.violations] };
  }

  close() {
    this.stopTimer();
    this.files.close();
  }
}
