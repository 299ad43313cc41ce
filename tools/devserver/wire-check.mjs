// The strict reading of what a host sends: every line must have exactly the
// members its type allows, and its object keys must come in byte order (the
// host's writer sorts them). A violation is kept and logged so that a test
// reading them fails; the line itself is still handled.
import { log } from './log.mjs';

const REGISTER = ['type', 'protocol', 'directTransport', 'directRetryVersion', 'fileRelayVersion',
  'folderTransferVersion', 'fileStatusVersion', 'fileControlVersion', 'rebootResume', 'clientVersion',
  'deviceName', 'deviceId', 'deviceSecret'];

// type -> allowed key sets (each sorted)
const hostShapes = new Map();
// relay payload kind -> allowed key sets; kinds without an entry belong to
// other features and are not looked at here
const payloadShapes = new Map();

const sorted = (keys) => [...keys].sort();

export function defineHostShape(type, ...keySets) {
  hostShapes.set(type, [...(hostShapes.get(type) ?? []), ...keySets.map(sorted)]);
}

export function definePayloadShape(kind, ...keySets) {
  payloadShapes.set(kind, [...(payloadShapes.get(kind) ?? []), ...keySets.map(sorted)]);
}

defineHostShape('host.register', REGISTER);
for (const t of ['ping', 'pong', 'host.operators.list']) defineHostShape(t, ['type']);
defineHostShape('host.request', ['type', 'operatorId', 'consent']);
defineHostShape('host.cancel', ['type', 'requestId']);
defineHostShape('session.accept', ['type', 'sessionId', 'requestId']);
defineHostShape('session.reject', ['type', 'sessionId', 'requestId']);
defineHostShape('session.end', ['type', 'reason']);
// The file status report with its entries, and the answer to the server
// manager's cancel command.
defineHostShape('file.status', ['type', 'version', 'sessionId', 'sequence', 'transfers']);
defineHostShape('file.cancel.result', ['type', 'sessionId', 'transferId', 'commandId', 'result']);
const TRANSFER_STATUS = ['id', 'name', 'size', 'transferred', 'bytesPerSecond', 'direction', 'state', 'route',
  'limitBps', 'confirmed', 'saved'];
// The media envelope, and the signalling envelope (also the media envelope
// while a recovery runs).
defineHostShape('relay', ['type', 'channel', 'payload'], ['type', 'channel', 'payload', 'sessionId']);

const MONITOR_LIST = ['kind', 'monitors', 'selected', 'screenRefresh', 'perf208', 'supportEndConfirm209',
  'clarity210', 'hostClose211', 'chat211', 'monitorPreview2211', 'supportTools230', 'hostVersion230',
  'hostUpdateStatusVersion231'];
definePayloadShape('monitor.list', MONITOR_LIST, [...MONITOR_LIST, 'hostUpdateStatus231']);
definePayloadShape('udp.ready', ['kind']);
definePayloadShape('p2p.path', ['kind', 'path']);

// Every file and folder message: kind, id and session plus its own members.
const FILE_COMMON = ['kind', 'id', 'session'];
const fileShape = (kind, ...variants) => definePayloadShape(kind, ...variants.map((v) => [...FILE_COMMON, ...v]));
const FOLDER_ENTRY = ['folderVersion', 'folderId', 'folderEntry'];
fileShape('file.offer', ['name', 'size'], ['name', 'size', 'flowVersion'], ['name', 'size', ...FOLDER_ENTRY],
  ['name', 'size', 'flowVersion', ...FOLDER_ENTRY]);
fileShape('file.accept', [], ['flowVersion', 'windowBytes']);
fileShape('file.chunk', ['offset', 'data']);
fileShape('file.ack', ['offset']);
fileShape('file.finish', ['sha256']);
fileShape('file.verifying', []);
fileShape('file.complete', ['sha256']);
fileShape('file.cancel', [], ['reason']);
fileShape('folder.offer', ['name', 'manifestBytes', 'sha256', 'folderVersion']);
fileShape('folder.manifest', ['offset', 'data']);
for (const kind of ['folder.accept', 'folder.finish', 'folder.complete']) fileShape(kind, ['sha256']);

function sameKeys(keys, allowed) {
  const have = sorted(keys);
  return allowed.some((set) => set.length === have.length && set.every((k, i) => k === have[i]));
}

// Walks the raw text and returns the first object whose keys are not in
// strictly increasing byte order, as a path, or '' when all are. The text
// has already been parsed once, so it is well formed.
export function unsortedKeyPath(text) {
  let i = 0;
  const ws = () => {
    while (i < text.length && ' \t\r\n'.includes(text[i])) i++;
  };
  const string = () => {
    const start = i++;
    while (text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
    i++;
    return JSON.parse(text.slice(start, i));
  };
  let found = '';
  const value = (path) => {
    ws();
    const c = text[i];
    if (c === '{') {
      i++;
      let previous = null;
      ws();
      if (text[i] === '}') { i++; return; }
      for (;;) {
        ws();
        const key = string();
        if (!found && previous !== null && Buffer.compare(Buffer.from(previous), Buffer.from(key)) >= 0) {
          found = `${path}.${key}`;
        }
        previous = key;
        ws();
        i++; // ':'
        value(`${path}.${key}`);
        ws();
        if (text[i++] === '}') return;
      }
    }
    if (c === '[') {
      i++;
      ws();
      if (text[i] === ']') { i++; return; }
      for (let n = 0; ; n++) {
        value(`${path}[${n}]`);
        ws();
        if (text[i++] === ']') return;
      }
    }
    if (c === '"') { string(); return; }
    while (i < text.length && !',]} \t\r\n'.includes(text[i])) i++;
  };
  value('$');
  return found;
}

// The problems of one host line, empty when it is as the protocol says.
export function lineProblems(text, message) {
  const problems = [];
  const unsorted = unsortedKeyPath(text);
  if (unsorted) problems.push(`keys out of order at ${unsorted}`);
  const allowed = hostShapes.get(message.type);
  if (!allowed) {
    problems.push(`unknown type ${message.type}`);
  } else if (!sameKeys(Object.keys(message), allowed)) {
    problems.push(`members of ${message.type}: ${sorted(Object.keys(message)).join(',')}`);
  }
  if (message.type === 'file.status' && Array.isArray(message.transfers)) {
    message.transfers.forEach((t, n) => {
      if (!t || typeof t !== 'object' || !sameKeys(Object.keys(t), [sorted(TRANSFER_STATUS)])) {
        problems.push(`members of transfers[${n}]`);
      }
    });
  }
  if (message.type === 'relay' && message.payload && typeof message.payload === 'object') {
    const kind = message.payload.kind;
    const shapes = payloadShapes.get(kind);
    if (shapes && !sameKeys(Object.keys(message.payload), shapes)) {
      problems.push(`members of payload ${kind}: ${sorted(Object.keys(message.payload)).join(',')}`);
    }
    if (kind === 'monitor.list' && Array.isArray(message.payload.monitors)) {
      const entry = ['index', 'name', 'left', 'top', 'width', 'height', 'primary'];
      message.payload.monitors.forEach((m, n) => {
        if (!m || typeof m !== 'object' || !sameKeys(Object.keys(m), [sorted(entry)])) {
          problems.push(`members of monitors[${n}]`);
        }
      });
    }
  }
  return problems;
}

// Keeps the violations of every host connection in context.wire; test
// control connections (those that speak "dev.*") are not hosts.
export function inspectHostLine(session, text, message) {
  if (typeof message.type === 'string' && message.type.startsWith('dev.')) session.state.control = true;
  if (session.state.control) return;
  const problems = lineProblems(text, message);
  if (!problems.length) return;
  session.context.wire ??= { violations: [] };
  for (const problem of problems) {
    session.context.wire.violations.push({ connection: session.id, type: message.type, problem });
    log(`#${session.id} wire violation: ${problem}`);
  }
}
