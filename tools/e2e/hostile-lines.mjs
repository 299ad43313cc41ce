// Lines a broken or hostile support server might send, one text each (no
// line feed), for the host's robustness road. Each entry is {name, text};
// `text` holds raw bytes as a latin1 string when `bytes` is set, and a line
// of `sized` bytes is made by the server itself.

// The line as dev.hostile.send takes it.
export function wireLine(entry) {
  if (entry.sized) return { sized: entry.sized };
  return { b64: Buffer.from(entry.text, entry.bytes ? 'latin1' : 'utf8').toString('base64') };
}
const deep = (n, open, close, inner = '1') => open.repeat(n) + inner + close.repeat(n);
const MAX_LINE = 5242880; // the host's limit on a line's bytes before its line feed

function operatorsOf(count) {
  const operators = [];
  for (let i = 0; i < count; i++) {
    operators.push({ id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, name: `상담원 ${i}`, username: `op${i}`, state: 'available' });
  }
  return operators;
}


export function badLines() {
  const lines = [];
  const add = (name, text, extra = {}) => lines.push({ name, text, ...extra });
  // Not JSON, or not a whole text.
  add('empty line', '');
  add('spaces only', '   ');
  add('garbage', 'GET / HTTP/1.1');
  add('truncated object', '{"type":"host.operators","operators":[');
  add('truncated string', '{"type":"ping');
  add('trailing comma', '{"type":"ping",}');
  add('two texts on one line', '{"type":"ping"}{"type":"ping"}');
  add('single quotes', "{'type':'ping'}");
  add('comment', '{"type":"ping"} // hi');
  add('byte order mark', '\ufeff{"type":"ping"}');
  add('NUL inside', '{"type":"pi\u0000ng"}');
  add('raw control character in a string', '{"type":"ping","x":"a\u0001b"}');
  add('invalid UTF-8 bytes', '{"type":"host.operators","x":"\xff\xfe\xc3"}', { bytes: true });
  add('overlong UTF-8', '{"type":"ping","x":"\xc0\xaf"}', { bytes: true });
  add('encoded surrogate', '{"type":"ping","x":"\xed\xa0\x80"}', { bytes: true });
  add('lone surrogate escape', '{"type":"ping","x":"\\ud800"}');
  add('bad escape', '{"type":"ping","x":"\\q"}');
  add('nesting 64', `{"type":"host.operators","x":${deep(63, '[', ']')}}`);
  add('nesting 65', `{"type":"host.operators","x":${deep(64, '[', ']')}}`);
  add('nesting 100000', `{"type":"host.operators","x":${deep(100000, '[', ']')}}`);
  add('nesting 100000 objects', `{"type":"host.operators","x":${deep(100000, '{"a":', '}')}}`);
  add('huge number', `{"type":"host.operators","maxOperators":1${'0'.repeat(400)}}`);
  add('huge exponent', '{"type":"host.operators","maxOperators":1e999999}');
  add('negative zero and fractions', '{"type":"host.operators","maxOperators":-0.5}');
  add('leading zeros', '{"type":"host.operators","maxOperators":007}');
  add('NaN', '{"type":"host.operators","maxOperators":NaN}');
  add('duplicate keys', '{"type":"ping","type":"host.exit"}');
  add('duplicate operators key', '{"type":"host.operators","operators":[],"operators":[]}');
  add('top-level array', '[{"type":"ping"}]');
  add('top-level string', '"ping"');
  add('top-level number', '42');
  add('top-level null', 'null');
  add('type not a string', '{"type":7}');
  add('type null', '{"type":null}');
  add('no type', '{"operators":[]}');
  add('unknown type', '{"type":"host.surprise"}');
  add('type with spaces', '{"type":" host.exit "}');
  add('type upper case', '{"type":"HOST.EXIT"}');
  add('dev message to a host', '{"type":"dev.session.drop"}');
  // Known types with wrong members.
  add('operators not an array', '{"type":"host.operators","operators":{}}');
  add('operators entries wrong', '{"type":"host.operators","operators":[1,"a",null,[],{"id":5}]}');
  add('operators limits wrong', '{"type":"host.operators","maxSessions":"5","maxOperators":-1,"operators":[]}');
  add('operators over the limit', JSON.stringify({ type: 'host.operators', maxSessions: 5, maxOperators: 2, operators: operatorsOf(3) }));
  add('10000 operators', JSON.stringify({ type: 'host.operators', maxSessions: 5, maxOperators: 100, operators: operatorsOf(10000) }));
  add('operator texts hostile', JSON.stringify({ type: 'host.operators', operators: [
    { id: '00000000-0000-4000-8000-000000000001', name: '\u202e\u0000'.repeat(100), username: 'x'.repeat(100000), state: 'available' }] }));
  add('registered again, bad id', '{"type":"host.registered","supportId":"../../x"}');
  add('registered again, wrong type', '{"type":"host.registered","supportId":123456}');
  add('pong with members', '{"type":"pong","x":[1,2,3]}');
  add('ping with members', '{"type":"ping","x":{"y":null}}');
  add('requested without a request', '{"type":"host.requested","requestId":"r1","operatorId":"o1","ticket":"t"}');
  add('session.requested unbound', '{"type":"session.requested","sessionId":"s","requestId":"r","operatorId":"o"}');
  add('session.started unbound', '{"type":"session.started","sessionId":"s","requestId":"r"}');
  add('session.ended unbound', '{"type":"session.ended","sessionId":"s","requestId":"r"}');
  add('request.rejected unknown', '{"type":"request.rejected","requestId":"nope"}');
  add('relay without a session', '{"type":"relay","channel":"control","sessionId":"x","payload":{"kind":"input"}}');
  add('relay payload wrong', '{"type":"relay","channel":"file","sessionId":7,"payload":"x"}');
  add('reboot messages unbound', '{"type":"reboot.prepare","rebootId":"x"}');
  add('file cancel unbound', '{"type":"file.cancel.request","sessionId":"s","transferId":"t"}');
  add('error without members', '{"type":"error"}');
  add('error p2p foreign', '{"type":"error","operation":"p2p","code":"P2P_X","sessionId":"s"}');
  add('error with a long text', JSON.stringify({ type: 'error', code: 'X', message: '가'.repeat(200000) }));
  add('long string member', JSON.stringify({ type: 'host.operators', x: 'y'.repeat(1000000) }));
  add('many members', JSON.stringify(Object.fromEntries([['type', 'ping'], ...Array.from({ length: 50000 }, (_, i) => [`k${i}`, i])])));
  // Made by the server: too large for a command line of their own.
  add('line at the limit', '', { sized: MAX_LINE });
  add('line over the limit', '', { sized: MAX_LINE + 1 });
  add('line far over the limit', '', { sized: MAX_LINE + 1000000 });
  return lines;
}

// The same kinds a broken server sends before registration: a short table
// (each needs a connection of its own).
export function preRegistrationLines() {
  const wanted = new Set(['garbage', 'truncated object', 'invalid UTF-8 bytes', 'nesting 65', 'duplicate keys',
    'unknown type', 'registered again, bad id', 'operators not an array', '10000 operators', 'line over the limit',
    'top-level array', 'error without members']);
  return badLines().filter((l) => wanted.has(l.name));
}

// A small deterministic generator, so a failing round can be replayed.
export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

// One mutation of a real line: a flipped bit, a removed member, a member of
// another type, a cut, or a duplicated member.
export function mutate(text, rnd) {
  const pick = (n) => Math.floor(rnd() * n);
  const kind = pick(5);
  if (kind === 0 && text.length) {
    const bytes = Buffer.from(text, 'utf8');
    const i = pick(bytes.length);
    bytes[i] ^= 1 << pick(8);
    return { how: `bit ${i}`, text: bytes.toString('latin1'), bytes: true };
  }
  let message;
  try { message = JSON.parse(text); } catch { return { how: 'as is', text }; }
  const keys = Object.keys(message).filter((k) => k !== 'type');
  if (kind === 1 && keys.length) {
    const k = keys[pick(keys.length)];
    delete message[k];
    return { how: `without ${k}`, text: JSON.stringify(message) };
  }
  if (kind === 2 && keys.length) {
    const k = keys[pick(keys.length)];
    const values = [null, 0, -1, 1e308, '', 'x'.repeat(300), [], {}, true];
    message[k] = values[pick(values.length)];
    return { how: `${k} replaced`, text: JSON.stringify(message) };
  }
  if (kind === 3) {
    const at = pick(text.length);
    return { how: `cut at ${at}`, text: text.slice(0, at) };
  }
  const k = keys.length ? keys[pick(keys.length)] : 'type';
  const body = JSON.stringify(message);
  return { how: `${k} twice`, text: `${body.slice(0, -1)},${JSON.stringify(k)}:${JSON.stringify(message[k] ?? null)}}` };
}
