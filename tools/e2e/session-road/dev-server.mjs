// The development support server of the session road (with its simulated
// operator's screen) and the road's command connection to it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { LineControl } from '../line-control.mjs';
import { StepFailed, sleep } from '../road-waits.mjs';
import { OPERATOR } from './fixtures.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// The local host knows only port 38444; another run holding it is waited out.
async function waitForFreePort(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const taken = await new Promise((resolve) => {
      const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (!taken) return;
    if (Date.now() > end) throw new Error(`port ${port} stays taken by another program`);
    await sleep(1000);
  }
}

// One try at starting the server; 'busy' when another run holds a port.
function startServerOnce(out, pki, roster) {
  const logFile = path.join(out, 'devserver.log');
  const log = fs.openSync(logFile, 'w');
  const child = spawn(process.execPath, [path.join(repo, 'tools/devserver/operator/screen-devserver.mjs'), '--pki', pki, '--operators', roster],
    { stdio: ['ignore', 'pipe', log] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('dev server did not start')), 30000);
    child.stdout.on('data', (d) => {
      text += d;
      if (/^listening \d+/m.test(text)) { clearTimeout(timer); resolve(child); }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (/EADDRINUSE/.test(fs.readFileSync(logFile, 'utf8'))) resolve('busy');
      else reject(new Error(`dev server exited ${code}; see ${logFile}`));
    });
  });
}

// The local host knows only these ports; another run holding them is waited out.
export async function startServer(out, pki) {
  const roster = path.join(out, 'roster.json');
  fs.writeFileSync(roster, JSON.stringify({ maxSessions: 5, maxOperators: 10, operators: [OPERATOR] }));
  const end = Date.now() + 240000;
  for (;;) {
    await waitForFreePort(38444, Math.max(1000, end - Date.now()));
    const child = await startServerOnce(out, pki, roster);
    if (child !== 'busy') return child;
    if (Date.now() > end) throw new Error('the dev server ports stay taken by another program');
    await sleep(2000);
  }
}

// The test's own line-protocol connection to the road's commands.
export class Control extends LineControl {
  session(message) { return this.ask(message, 'dev.session', StepFailed); }

  files(message) { return this.ask(message, 'dev.files', StepFailed); }

  screen(message) { return this.ask(message, 'dev.screen', StepFailed); }

  udp(message) { return this.ask(message, 'dev.udp', StepFailed); }

  direct(message) { return this.ask(message, 'dev.direct', StepFailed); }
}
