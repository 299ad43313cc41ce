// The road's waits and its command connection end at their deadlines with a
// verdict: a check that never answers, a server that never answers a
// command, a server that closes the connection.
//   node --test tools/e2e/road-waits.test.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import tls from 'node:tls';
import { LineControl, CommandFailed } from './line-control.mjs';
import { StepFailed, until } from './road-waits.mjs';

const work = mkdtempSync(join(tmpdir(), 'vln-road-waits-'));
let server;
let port;
// What the server does with each command line: 'answer', 'ignore' or 'close'.
let mode = 'answer';

before(async () => {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem'), '-days', '1', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost'], { stdio: 'ignore' });
  server = tls.createServer({ key: readFileSync(join(work, 'key.pem')), cert: readFileSync(join(work, 'cert.pem')) },
    (socket) => {
      socket.setEncoding('utf8');
      socket.on('data', (d) => {
        for (const line of d.split('\n').filter(Boolean)) {
          const { type } = JSON.parse(line);
          if (mode === 'answer') socket.write(`${JSON.stringify({ type: `${type.split('.').slice(0, 2).join('.')}.done` })}\n`);
          else if (mode === 'close') socket.destroy();
        }
      });
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
});

after(() => {
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a wait whose check never answers ends at its deadline', async () => {
  const started = Date.now();
  await assert.rejects(until('the check never answered', () => new Promise(() => {}), 300, 10),
    (err) => err instanceof StepFailed && err.message === 'the check never answered');
  const took = Date.now() - started;
  assert.ok(took >= 300 && took < 3000, `ended after ${took} ms`);
  assert.equal(await until('never', () => 'value', 300, 10), 'value');
  let polls = 0;
  await assert.rejects(until('always false', () => { polls += 1; return false; }, 200, 10), StepFailed);
  assert.ok(polls > 1, `polled ${polls} times`);
});

test('a command without an answer fails at its time, and so does every later one', async () => {
  const ca = readFileSync(join(work, 'cert.pem'));
  mode = 'answer';
  const c = await LineControl.open(ca, port, { answerMs: 400 });
  assert.equal((await c.ask({ type: 'dev.session.state' }, 'dev.session')).type, 'dev.session.done');
  mode = 'ignore';
  const started = Date.now();
  await assert.rejects(c.command({ type: 'dev.session.lines' }),
    (err) => err instanceof CommandFailed && /dev\.session\.lines: no answer within 400 ms/.test(err.message));
  assert.ok(Date.now() - started < 3000);
  // A late answer would be taken for the next command's: the connection is given up.
  mode = 'answer';
  await assert.rejects(c.ask({ type: 'dev.session.state' }, 'dev.session'),
    (err) => err.message === 'dev.session.state: dev.session.lines: no answer within 400 ms');
  c.close();
});

test('a server that closes the connection fails the waiting command at once', async () => {
  const ca = readFileSync(join(work, 'cert.pem'));
  mode = 'close';
  const c = await LineControl.open(ca, port);
  const started = Date.now();
  await assert.rejects(c.command({ type: 'dev.session.state' }), /closed the connection/);
  assert.ok(Date.now() - started < 5000);
  c.close();
});
