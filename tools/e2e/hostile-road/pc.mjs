// One customer PC of the hostile road: a Wine prefix with a Wine server of
// its own, an X display, and the host running there.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep } from '../road-waits.mjs';
import { CheckFailed } from './check-failed.mjs';
import { startXvfb } from './xvfb.mjs';

const run = promisify(execFile);
const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;
const ANSWER_MS = 1000; // the main window must answer a message within this
// Makes a prefix with user folders of its own, apart from every other PC's.
const WINEBOOT_INIT = fileURLToPath(new URL('../../../scripts/wineboot-init', import.meta.url));

export class Pc {
  constructor(index, o) {
    this.index = index;
    this.o = o;
    this.dir = path.join(o.out, `pc${index}`);
    this.prefix = path.join(this.dir, 'wineprefix');
    this.deviceId = '';
    this.connection = 0;
    this.exit = null;
  }

  env() {
    return { ...process.env, WINEPREFIX: this.prefix, DISPLAY: this.display, WINEDEBUG: '-all', WINEARCH: 'win64',
      WINEDLLOVERRIDES: 'mscoree,mshtml=', LANG: 'ko_KR.UTF-8' };
  }

  async wine(args, timeoutMs = 60000) {
    const { stdout } = await run('wine', args, { env: this.env(), timeout: timeoutMs, encoding: 'utf8' });
    return stdout;
  }

  async prepare(ca) {
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dir, { recursive: true });
    ({ xvfb: this.xvfb, display: this.display } = await startXvfb());
    const env = this.env();
    await run('bash', [WINEBOOT_INIT], { env, timeout: 120000 }).catch(() => {});
    await run('wineserver', ['-w'], { env, timeout: 120000 });
    await this.startWineServer();
    // A crash writes its stacks to the host's error output and ends the
    // host, never waiting for someone at a debugger.
    await this.wine(['reg', 'add', 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug', '/v', 'Debugger',
      '/t', 'REG_SZ', '/d', 'winedbg --auto %ld %ld', '/f']);
    await this.wine(['reg', 'add', 'HKCU\\Software\\Wine\\AppDefaults\\VLN-Host.exe\\X11 Driver', '/v', 'Managed', '/d', 'N', '/f']);
    await this.wine([path.join(this.o.bin, 'vln-trust-ca.exe'), 'add', winPath(ca)]);
  }

  // The prefix's Wine server, persistent and in the foreground as our own
  // child, its messages in the PC's folder. A server that a first Wine
  // program started keeps that program's error output, a pipe closed once it
  // ended: the server's next message then kills it (SIGPIPE), and with it
  // every program of the prefix, which looks like a host that stopped.
  async startWineServer() {
    const log = path.join(this.dir, 'wineserver.txt');
    this.server = spawn('wineserver', ['-f', '-p'], { env: this.env(), stdio: ['ignore', 'ignore', fs.openSync(log, 'w')] });
    this.serverEnd = null;
    this.server.on('exit', (code, signal) => { this.serverEnd = signal ?? `exit ${code}`; });
    for (let i = 0; i < 300; i++) {
      if (this.serverEnd !== null) throw new Error(`pc${this.index}'s Wine server ended at its start (${this.serverEnd})`);
      // The server's folder holds its socket once it accepts programs.
      try { if (fs.existsSync(path.join(fs.readlinkSync(`/proc/${this.server.pid}/cwd`), 'socket'))) return; } catch { /* starting */ }
      await sleep(100);
    }
    throw new Error(`pc${this.index}'s Wine server did not start`);
  }

  // Why the prefix's programs are gone when its Wine server ended.
  serverReport() {
    if (this.serverEnd === null) return '';
    let text = '';
    try { text = fs.readFileSync(path.join(this.dir, 'wineserver.txt'), 'utf8').trim(); } catch { /* none */ }
    return `; the prefix's Wine server ended (${this.serverEnd})${text ? `: ${text.split('\n').slice(-5).join(' / ')}` : ''}`;
  }

  start() {
    this.errors = path.join(this.dir, 'host-errors.txt');
    this.host = spawn('wine', [path.join(this.o.bin, 'vln-exitcode.exe'), winPath(this.o.host)],
      { env: this.env(), stdio: ['ignore', 'pipe', fs.openSync(this.errors, 'w')] });
    let out = '';
    this.host.stdout.on('data', (d) => { out += d; });
    this.host.on('exit', () => {
      const m = /(-?\d+)\s*$/.exec(out.trim());
      this.exit = m ? Number(m[1]) : -1;
    });
  }

  // The Wine process of the host program in this PC's prefix.
  usage() {
    for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
      try {
        const first = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].toLowerCase();
        if (!first.endsWith('\\vln-host.exe') && !first.endsWith('/vln-host.exe')) continue;
        if (!fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${this.prefix}`)) continue;
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        const kib = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
        return { pid, rssMiB: kib('VmRSS') / 1024, peakMiB: kib('VmHWM') / 1024 };
      } catch { /* gone meanwhile */ }
    }
    return null;
  }

  // Milliseconds the main window took to answer a message; throws when it
  // did not answer within ANSWER_MS or there is none.
  async answerMs() {
    try {
      const out = await this.wine([this.o.desk, 'answer', 'vlnNativeHost', String(ANSWER_MS)], 30000);
      return Number(/answered (\d+)/.exec(out)?.[1] ?? NaN);
    } catch (err) {
      const code = err.code;
      throw new CheckFailed(code === 3 ? `pc${this.index}: the main window did not answer within ${ANSWER_MS} ms`
        : `pc${this.index}: no main window (${code})`);
    }
  }

  // The operator list's heading in the main window ("상담원 선택 · 온라인 N명
  // · ..."), or '' when there is none.
  async listHeading() {
    let out = '';
    try {
      out = await this.wine([this.o.desk, 'windows', ''], 15000);
    } catch (err) {
      out = err.stdout ?? '';
    }
    let inMain = false;
    for (const line of out.split(/\r?\n/)) {
      const top = /^top \d \d (\S+)/.exec(line);
      if (top) inMain = top[1] === 'vlnNativeHost';
      const child = /^child \d \d (상담원 선택 · .*)$/.exec(line);
      if (inMain && child) return child[1];
    }
    return '';
  }

  // The start of a crash's report on the host's error output (winedbg's
  // exception line and the crashing thread's stack), or nothing.
  crashReport() {
    let text = '';
    try { text = fs.readFileSync(this.errors, 'utf8'); } catch { return ''; }
    const at = text.search(/Unhandled exception|Backtrace:/);
    if (at < 0) return '';
    return `\n${text.slice(at).split('\n').slice(0, 40).join('\n')}\n(all of it in ${this.errors})`;
  }

  // At once, from a signal handler: no waiting.
  kill() {
    this.host?.kill('SIGKILL');
    spawn('wineserver', ['-k'], { env: this.env(), stdio: 'ignore', detached: true }).unref();
    this.xvfb?.kill('SIGKILL');
  }

  // Every thread's stack of this PC's host, through winedbg, into a file of
  // the PC's folder; for a host that stopped reconnecting.
  async dumpThreads() {
    const winedbg = (input, timeoutMs) => new Promise((resolve) => {
      const dbg = spawn('winedbg', [], { env: this.env(), stdio: ['pipe', 'pipe', 'pipe'] });
      let out = '';
      dbg.stdout.on('data', (d) => { out += d; });
      dbg.stderr.on('data', (d) => { out += d; });
      dbg.on('exit', () => resolve(out));
      dbg.stdin.end(input);
      setTimeout(() => dbg.kill('SIGKILL'), timeoutMs);
    });
    const processes = await winedbg('info proc\nquit\n', 20000);
    const pid = /^\s*([0-9a-f]{8})\s.*'VLN-Host\.exe'/im.exec(processes)?.[1];
    const file = path.join(this.dir, 'host-threads.txt');
    if (!pid) {
      fs.writeFileSync(file, processes);
      console.log(`hostile: pc${this.index} has no host process; its processes are in ${file}`);
      return file;
    }
    fs.writeFileSync(file, await winedbg(`attach 0x${pid}\nbt all\ndetach\nquit\n`, 60000));
    console.log(`hostile: pc${this.index}'s host threads are in ${file}`);
    return file;
  }

  async stop() {
    if (this.host && this.exit === null) this.host.kill('SIGTERM');
    await run('wineserver', ['-k'], { env: this.env() }).catch(() => {});
    this.xvfb?.kill('SIGTERM');
  }
}
