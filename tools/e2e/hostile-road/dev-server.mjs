// The development server the hostile road's hosts connect to, and the
// road's command connection for its hostile commands.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { LineControl } from '../line-control.mjs';
import { sleep } from '../road-waits.mjs';
import { CheckFailed } from './check-failed.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

async function portTaken(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The local host knows only port 38444; another run holding it is waited out.
export async function startServer(out) {
  const end = Date.now() + 600000;
  for (;;) {
    while (await portTaken(38444)) {
      if (Date.now() > end) throw new Error('port 38444 stays taken by another program');
      await sleep(1000);
    }
    const logFile = path.join(out, 'devserver.log');
    const child = spawn(process.execPath, [path.join(repo, 'tools/devserver/server.mjs'), '--pki', path.join(out, 'pki')],
      { stdio: ['ignore', 'pipe', fs.openSync(logFile, 'w')] });
    const started = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('dev server did not start')), 30000);
      child.stdout.on('data', (d) => {
        text += d;
        if (/^listening \d+/m.test(text)) { clearTimeout(timer); resolve(true); }
      });
      child.on('exit', () => { clearTimeout(timer); resolve(false); });
    });
    if (started) return child;
    if (!/EADDRINUSE/.test(fs.readFileSync(logFile, 'utf8'))) throw new Error(`dev server failed; see ${logFile}`);
    await sleep(2000);
  }
}

// The test's own line-protocol connection, for the hostile commands.
export class Control extends LineControl {
  hostile(message) { return this.ask(message, 'dev.hostile', CheckFailed); }
}
