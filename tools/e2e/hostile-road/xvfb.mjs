// An X display of its own for each customer PC of the hostile road.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { sleep } from '../road-waits.mjs';

// An Xvfb on a display number no other X server holds. Xvfb refuses a
// number whose lock file names a live server and ends at once; then the next
// free number is tried, so two roads or PCs never share one X server (a host
// whose X server ends ends with it).
export async function startXvfb() {
  let n = 300 + Math.floor(Math.random() * 600);
  for (let attempt = 0; attempt < 20; attempt++, n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let ended = false;
    xvfb.on('exit', () => { ended = true; });
    for (let i = 0; i < 100 && !ended && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(100);
    await sleep(300);
    let owner = '';
    try { owner = fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim(); } catch { /* not made: refused */ }
    if (!ended && owner === String(xvfb.pid)) return { xvfb, display: `:${n}` };
    xvfb.kill('SIGKILL');
  }
  throw new Error('no X display could be started');
}
