// An X display of its own for each customer PC of the hostile road.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { sleep } from '../road-waits.mjs';

const START_MS = 30000; // a busy machine may take long to start one

// Whether an X server accepts connections on display n's socket.
const accepts = (n) => new Promise((resolve) => {
  const socket = net.connect({ path: `/tmp/.X11-unix/X${n}` });
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

// An Xvfb on a display number no other X server holds. Xvfb refuses a
// number whose lock file names a live server and ends at once; then the next
// free number is tried, so two roads or PCs never share one X server (a host
// whose X server ends ends with it). Ours is ready once the lock names it and
// the display's socket takes connections (a socket left by a server that
// ended takes none).
export async function startXvfb() {
  let n = 300 + Math.floor(Math.random() * 600);
  for (let attempt = 0; attempt < 20; attempt++, n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let ended = false;
    xvfb.on('exit', () => { ended = true; });
    const end = Date.now() + START_MS;
    while (!ended && Date.now() < end) {
      let owner = '';
      try { owner = fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim(); } catch { /* not made yet, or refused */ }
      if (owner === String(xvfb.pid) && await accepts(n)) return { xvfb, display: `:${n}` };
      await sleep(100);
    }
    xvfb.kill('SIGKILL');
  }
  throw new Error('no X display could be started');
}
