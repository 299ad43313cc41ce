// The operator list and the grades API as tests need them: a test replaces
// the roster (up to 100 operators and more, invalid entries included) or
// pushes a raw, possibly malformed "host.operators" payload to every
// registered host at the moment it chooses (for example while the customer's
// confirmation is open), makes the grades API slow or malformed, and reads
// back what the hosts asked for. The control messages come over the line
// protocol from a connection of the test's own and need no registration:
//
//   {"type":"dev.operators.set","maxSessions"?,"maxOperators"?,"operators":[{id,name,username,state,grade?}]}
//   {"type":"dev.operators.generate","count","maxSessions"?,"maxOperators"?}
//       count operators with UUID ids, mixed states and grades
//   {"type":"dev.operators.push","payload":{...}}   sent as {"type":"host.operators",...payload}
//   {"type":"dev.grades.mode","mode":"normal"|"slow"|"malformed"|"invalid"|"error","delayMs"?}
//   {"type":"dev.operators.stats"}
// Each is answered with {"type":"dev.operators.done","pushed"} or, for the
// last, {"type":"dev.operators.stats","hostRequests":[{deviceId,operatorId,consent}],
// "listRequests","gradeCalls"}.
import { createHash } from 'node:crypto';
import { operatorList } from '../roster.mjs';
import { log } from '../log.mjs';

const GRADE_MODES = ['normal', 'slow', 'malformed', 'invalid', 'error'];

function stats(context) {
  context.operatorStats ??= { hostRequests: [], listRequests: 0, gradeCalls: 0 };
  return context.operatorStats;
}

// The grades API's answer in the chosen mode: "slow" waits delayMs first,
// "malformed" is a body that is not JSON, "invalid" breaks the answer's
// rules (a grade of 11), "error" is a status 500.
function installGradesAnswer(context) {
  if (context.answerGrades) return;
  context.gradesMode ??= { mode: 'normal', delayMs: 0 };
  context.answerGrades = (res, result, reply) => {
    stats(context).gradeCalls += 1;
    const { mode, delayMs } = context.gradesMode;
    const answer = () => {
      if (res.destroyed) return;
      switch (mode) {
        case 'malformed':
          res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
          res.end('{"grades":[');
          break;
        case 'invalid':
          reply(res, 200, { grades: result.grades.map(({ id }) => ({ id, grade: 11 })) });
          break;
        case 'error':
          reply(res, 500, { error: 'unavailable' });
          break;
        default:
          reply(res, 200, result);
      }
    };
    if (mode === 'slow') setTimeout(answer, delayMs).unref();
    else answer();
  };
}

// A UUID made from a counter, so generated rosters are the same every run.
function uuidOf(n) {
  const h = createHash('sha256').update(`operator:${n}`).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

export function generatedRoster(count, { maxSessions = 5, maxOperators = 100 } = {}) {
  const states = ['available', 'available', 'busy', 'away'];
  const operators = [];
  for (let i = 0; i < count; i++) {
    const n = String(i + 1).padStart(3, '0');
    operators.push({
      id: uuidOf(i + 1),
      name: `상담원 ${n}`,
      username: `agent${n}`,
      state: states[i % states.length],
      grade: (i % 11) === 10 ? undefined : (i % 11) + 1,
    });
  }
  return { maxSessions, maxOperators, operators };
}

function hosts(context) {
  return [...context.hosts.values()].filter((s) => s.registered && !s.closed);
}

function pushToHosts(context, message) {
  const targets = hosts(context);
  for (const host of targets) host.send(message);
  return targets.length;
}

function setRoster(session, roster) {
  const { context } = session;
  context.roster = {
    maxSessions: roster.maxSessions ?? 5,
    maxOperators: roster.maxOperators ?? roster.maxSessions ?? 5,
    operators: roster.operators,
  };
  const pushed = pushToHosts(context, { type: 'host.operators', ...operatorList(context.roster) });
  log(`operators set: ${roster.operators.length}, pushed to ${pushed}`);
  session.send({ type: 'dev.operators.done', pushed });
}

export function register(router) {
  // What the hosts asked for, whoever answers them.
  router.observe((session, message) => {
    if (message.type === 'host.request') {
      stats(session.context).hostRequests.push({
        deviceId: session.state.deviceId ?? '',
        operatorId: message.operatorId,
        consent: message.consent,
      });
    } else if (message.type === 'host.operators.list' && session.registered) {
      stats(session.context).listRequests += 1;
    }
  });

  const control = (type, handler) =>
    router.on(type, (session, m) => {
      installGradesAnswer(session.context);
      handler(session, m);
    }, { beforeRegistration: true });

  control('dev.operators.set', (session, m) => {
    if (!Array.isArray(m.operators)) return session.fail(m.type, 'BAD_ROSTER', '"operators" must be an array');
    setRoster(session, m);
  });

  control('dev.operators.generate', (session, m) => {
    if (!Number.isInteger(m.count) || m.count < 0 || m.count > 1000) {
      return session.fail(m.type, 'BAD_COUNT', '"count" must be 0..1000');
    }
    setRoster(session, generatedRoster(m.count, m));
  });

  control('dev.operators.push', (session, m) => {
    if (m.payload === null || typeof m.payload !== 'object' || Array.isArray(m.payload)) {
      return session.fail(m.type, 'BAD_PAYLOAD', '"payload" must be an object');
    }
    const pushed = pushToHosts(session.context, { ...m.payload, type: 'host.operators' });
    session.send({ type: 'dev.operators.done', pushed });
  });

  control('dev.grades.mode', (session, m) => {
    if (!GRADE_MODES.includes(m.mode)) return session.fail(m.type, 'BAD_MODE', `mode: ${GRADE_MODES.join(', ')}`);
    session.context.gradesMode = { mode: m.mode, delayMs: Number.isInteger(m.delayMs) ? m.delayMs : 0 };
    session.send({ type: 'dev.operators.done', pushed: 0 });
  });

  control('dev.operators.stats', (session) => {
    session.send({ type: 'dev.operators.stats', ...stats(session.context) });
  });
}
