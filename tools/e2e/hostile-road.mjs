#!/usr/bin/env node
// The host against a hostile support server: several local hosts under Wine
// (each in a prefix and on an X display of its own, so each is a PC of its
// own) against one development server whose hostile handler drops their
// connections, sends them bad lines and floods, and replays mutated real
// server lines. After every batch each host must still run, its main window
// must answer within 1 s, its memory must stay within a bound, and after
// every drop it must register again within its back-off.
//
//   node tools/e2e/hostile-road.mjs --host EXE --bin DIR --desk EXE --out DIR
//        [--hosts N] [--drops N] [--lines] [--mutations N] [--flood SECONDS]
//        [--flood-line TEXT] [--registrations N] [--memory-mib N] [--seed N]
//
// --drops: connection drops per host (TLS close, TCP end, TCP reset, a line
// that is not JSON, in turn); --lines: the table of bad lines, split over the hosts,
// before registration and while registered; --mutations: mutated real lines
// per host; --flood: seconds of 1000 "host.operators" lines a second (100
// operators each, or TEXT of --flood-line) to the first host, then its
// memory and answer time; --registrations: N copies of the first host's own
// "host.registered" line at once (each makes it ask for the list again),
// then a fresh list of three operators, which its window must show within
// a second of the host reading it.
// Needs the Wine and X programs on PATH; makes its prefixes and displays
// under OUT. Prints a summary (also OUT/summary.json); exits 1 when a check
// failed.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { badLines, preRegistrationLines, wireLine, mutate, random } from './hostile-lines.mjs';
import { LineControl } from './line-control.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const DROP_MODES = ['tls', 'tcp', 'reset', 'json'];
// The host's first back-off step is 3 s; Wine's start of a TLS connection
// and the registration add well under a second here. 8 s leaves room for a
// loaded machine without letting a host that stopped reconnecting pass.
const REREGISTER_MS = 8000;
const ANSWER_MS = 1000; // the main window must answer a message within this
const CURRENT_MS = 1000; // the window shows what the host read within this

function parseArgs(argv) {
  const o = { hosts: 2, drops: 0, lines: false, mutations: 0, flood: 0, registrations: 0, memoryMiB: 400, seed: 1 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--host') o.host = path.resolve(v());
    else if (a === '--bin') o.bin = path.resolve(v());
    else if (a === '--desk') o.desk = path.resolve(v());
    else if (a === '--out') o.out = path.resolve(v());
    else if (a === '--hosts') o.hosts = Number(v());
    else if (a === '--drops') o.drops = Number(v());
    else if (a === '--lines') o.lines = true;
    else if (a === '--mutations') o.mutations = Number(v());
    else if (a === '--flood') o.flood = Number(v());
    else if (a === '--flood-line') o.floodLine = v();
    else if (a === '--registrations') o.registrations = Number(v());
    else if (a === '--memory-mib') o.memoryMiB = Number(v());
    else if (a === '--seed') o.seed = Number(v());
    else throw new Error(`unknown option ${a}`);
  }
  for (const k of ['host', 'bin', 'desk', 'out']) if (!o[k]) throw new Error(`--${k} is needed`);
  return o;
}

const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

class CheckFailed extends Error {}

// --- the server ---

async function portTaken(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The local host knows only port 38444; another run holding it is waited out.
async function startServer(out) {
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
class Control extends LineControl {
  hostile(message) { return this.ask(message, 'dev.hostile', CheckFailed); }
}

// --- one customer PC: a Wine prefix, an X display, a host ---

// An Xvfb on a display number no other X server holds. Xvfb refuses a
// number whose lock file names a live server and ends at once; then the next
// free number is tried, so two roads or PCs never share one X server (a host
// whose X server ends ends with it).
async function startXvfb() {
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

class Pc {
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
    await run('wineboot', ['--init'], { env, timeout: 120000 }).catch(() => {});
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

// --- the road ---

async function main() {
  const o = parseArgs(process.argv.slice(2));
  fs.mkdirSync(o.out, { recursive: true });
  const summary = { hosts: o.hosts, checks: 0, drops: [], lines: {}, mutations: {}, flood: null, registrations: null, memoryMiB: {}, failures: [] };
  const pcs = Array.from({ length: o.hosts }, (_, i) => new Pc(i, o));
  let server;
  let control;
  const fail = (what) => { summary.failures.push(what); console.log(`hostile: FAIL ${what}`); };
  // What each host was last sent, for a road that hangs or fails.
  const progress = fs.createWriteStream(path.join(o.out, 'progress.log'));
  const note = (pc, what) => progress.write(`${new Date().toISOString()} pc${pc.index} ${what}\n`);

  // After a batch: the host runs, answers, and stays within its memory bound.
  const check = async (pc, after) => {
    summary.checks += 1;
    if (pc.exit !== null) throw new CheckFailed(`pc${pc.index} ended (exit ${pc.exit}) after ${after}`);
    const ms = await pc.answerMs();
    const use = pc.usage();
    if (!use) throw new CheckFailed(`pc${pc.index}: no host process after ${after}`);
    const m = summary.memoryMiB[`pc${pc.index}`] ??= { first: use.rssMiB, last: 0, peak: 0 };
    m.last = use.rssMiB;
    m.peak = Math.max(m.peak, use.peakMiB);
    if (use.rssMiB > o.memoryMiB) throw new CheckFailed(`pc${pc.index}: ${use.rssMiB.toFixed(0)} MiB resident after ${after}`);
    return ms;
  };

  const waitRegistered = async (pc, what, timeoutMs = REREGISTER_MS) => {
    const started = Date.now();
    try {
      const { connection } = await pc.control.hostile({ type: 'dev.hostile.wait', deviceId: pc.deviceId, after: pc.connection, timeoutMs });
      pc.connection = connection;
      return Date.now() - started;
    } catch (err) {
      // A host that ended is reported by its wrapper a moment later.
      for (let i = 0; i < 100 && pc.exit === null; i++) await sleep(100);
      if (pc.exit === null) throw new CheckFailed(`pc${pc.index} did not register again within ${timeoutMs} ms after ${what}${pc.serverReport()}`);
      throw new CheckFailed(`pc${pc.index}'s host ended (exit ${pc.exit}) after ${what}${pc.crashReport()}`);
    }
  };

  // Sends one line and learns whether the host read it or closed.
  const sendLine = async (pc, entry, when = 'now') => {
    note(pc, `${when === 'register' ? 'before registration ' : ''}${entry.name ?? entry.how}`);
    const { outcome } = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [wireLine(entry)], when });
    return outcome;
  };

  // Killed (ctest's time-out, ^C): nothing of the road may stay behind,
  // least of all a server holding the port other runs wait for.
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.once(signal, () => {
      server?.kill('SIGKILL');
      for (const pc of pcs) pc.kill();
      process.exit(1);
    });
  }

  try {
    server = await startServer(o.out);
    const ca = path.join(o.out, 'pki', 'ca.pem');
    control = await Control.open(fs.readFileSync(ca));
    await control.hostile({ type: 'dev.hostile.hosts' });
    await Promise.all(pcs.map((pc) => pc.prepare(ca)));
    // A connection of its own per PC: the server answers one connection's
    // commands in order, and one host's wait must not hold up another's.
    for (const pc of pcs) pc.control = await Control.open(fs.readFileSync(ca));
    // One host at a time, so each new device is known to be that PC's.
    const known = new Set();
    for (const pc of pcs) {
      pc.start();
      const end = Date.now() + 120000;
      while (!pc.deviceId) {
        if (Date.now() > end || pc.exit !== null) throw new CheckFailed(`pc${pc.index}'s host did not register${pc.exit === null ? '' : ` (it ended, exit ${pc.exit})${pc.crashReport()}`}`);
        const { hosts } = await control.hostile({ type: 'dev.hostile.hosts' });
        const fresh = hosts.find((h) => !known.has(h.deviceId) && h.registrations > 0);
        if (fresh) {
          known.add(fresh.deviceId);
          pc.deviceId = fresh.deviceId;
          pc.connection = fresh.connection;
        } else {
          await sleep(200);
        }
      }
    }
    for (const pc of pcs) await check(pc, 'registration');
    console.log(`hostile: ${pcs.length} hosts registered`);

    // Drops, on every host at once.
    if (o.drops > 0) {
      // A host that stops reconnecting fails alone; the others go on, so
      // one run tells how often it happens.
      await Promise.all(pcs.map(async (pc) => {
        try {
          await dropRepeatedly(pc);
        } catch (err) {
          fail(err.message);
          if (pc.exit === null) await pc.dumpThreads().catch(() => {});
        }
      }));
      async function dropRepeatedly(pc) {
        for (let n = 0; n < o.drops; n++) {
          const mode = DROP_MODES[n % DROP_MODES.length];
          note(pc, `drop ${n + 1} ${mode}`);
          await pc.control.hostile({ type: 'dev.hostile.drop', deviceId: pc.deviceId, mode });
          const ms = await waitRegistered(pc, `drop ${n + 1} (${mode})`);
          summary.drops.push(ms);
          if (n % 10 === 9) await check(pc, `drop ${n + 1}`);
        }
        await check(pc, 'the drops');
      }
      const sorted = [...summary.drops].sort((a, b) => a - b);
      if (sorted.length) console.log(`hostile: ${summary.drops.length} drops, registered again after ${sorted[0]}..${sorted.at(-1)} ms (median ${sorted[sorted.length >> 1]})`);
    }

    // The table of bad lines: while registered, split over the hosts; and
    // the short table before registration.
    if (o.lines) {
      const table = badLines();
      await Promise.all(pcs.map(async (pc) => {
        for (let i = pc.index; i < table.length; i += pcs.length) {
          const entry = table[i];
          const outcome = await sendLine(pc, entry);
          summary.lines[entry.name] = outcome;
          if (outcome === 'closed') await waitRegistered(pc, `line "${entry.name}"`);
          await check(pc, `line "${entry.name}"`);
        }
        const early = preRegistrationLines();
        for (let i = pc.index; i < early.length; i += pcs.length) {
          const entry = early[i];
          const outcome = await sendLine(pc, entry, 'register');
          summary.lines[`before registration: ${entry.name}`] = outcome;
          await waitRegistered(pc, `line "${entry.name}" before registration`);
          await check(pc, `line "${entry.name}" before registration`);
        }
      }));
      const closed = Object.values(summary.lines).filter((v) => v === 'closed').length;
      console.log(`hostile: ${Object.keys(summary.lines).length} bad lines; the host closed on ${closed}, read the rest`);
    }

    // Mutated real lines.
    if (o.mutations > 0) {
      await Promise.all(pcs.map(async (pc) => {
        const rnd = random(o.seed * 7919 + pc.index);
        const { lines } = await pc.control.hostile({ type: 'dev.hostile.recorded', deviceId: pc.deviceId });
        const real = lines.filter((l) => !l.startsWith('{"type":"dev.'));
        const tally = { sent: 0, closed: 0 };
        for (let n = 0; n < o.mutations; n++) {
          const m = mutate(real[Math.floor(rnd() * real.length)], rnd);
          tally.sent += 1;
          const outcome = await sendLine(pc, m);
          if (outcome === 'closed') {
            tally.closed += 1;
            await waitRegistered(pc, `mutation ${n + 1} (${m.how})`);
          }
          if (n % 25 === 24) await check(pc, `mutation ${n + 1}`);
        }
        await check(pc, 'the mutations');
        summary.mutations[`pc${pc.index}`] = tally;
      }));
      console.log(`hostile: mutations ${JSON.stringify(summary.mutations)}`);
    }

    // The operator-list flood on the first host.
    if (o.flood > 0) {
      const pc = pcs[0];
      const before = pc.usage();
      const started = Date.now();
      const { sent } = await control.hostile({ type: 'dev.hostile.flood', deviceId: pc.deviceId, perSecond: 1000, seconds: o.flood,
        ...(o.floodLine ? { line: o.floodLine } : { operators: 100 }) });
      const during = pc.usage();
      // The flood is over once the host read all of it (its pong).
      const { outcome } = await control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [], probeMs: 60000 });
      const drained = Date.now() - started;
      const answers = [];
      for (let i = 0; i < 5; i++) answers.push(await check(pc, `the flood (${i + 1})`));
      const after = pc.usage();
      summary.flood = { seconds: o.flood, sent, outcome, drainedMs: drained, answerMs: answers,
        rssBeforeMiB: before?.rssMiB, rssAtEndMiB: during?.rssMiB, rssAfterMiB: after?.rssMiB, peakMiB: after?.peakMiB };
      console.log(`hostile: flood ${JSON.stringify(summary.flood)}`);
      if (outcome !== 'alive') fail('the host closed its connection during the operator-list flood');
    }

    // A burst of registrations on one live connection, then a fresh list.
    if (o.registrations > 0) {
      const pc = pcs[0];
      const { lines } = await pc.control.hostile({ type: 'dev.hostile.recorded', deviceId: pc.deviceId });
      const registered = lines.filter((l) => JSON.parse(l).type === 'host.registered').at(-1);
      if (!registered) throw new CheckFailed(`pc${pc.index}: no "host.registered" line was recorded`);
      const perSecond = 5000;
      const started = Date.now();
      const { sent } = await control.hostile({ type: 'dev.hostile.flood', deviceId: pc.deviceId, perSecond,
        seconds: Math.ceil(o.registrations / perSecond), line: registered });
      // Its pong: the host read the burst and asked for the list each time;
      // the server answered every request before it read the pong.
      const burst = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [], probeMs: 180000 });
      if (burst.outcome !== 'alive') fail('the host closed its connection during the registration burst');
      const operators = [1, 2, 3].map((i) => ({ id: `fresh-${i}`, name: `새 상담원 ${i}`, username: `fresh${i}`, state: 'available' }));
      const fresh = JSON.stringify({ type: 'host.operators', maxSessions: 5, maxOperators: 3, operators });
      const { outcome } = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId,
        lines: [{ b64: Buffer.from(fresh).toString('base64') }], probeMs: 180000 });
      const read = Date.now();
      // A listing that began within CURRENT_MS of the host reading the list
      // must show it; later ones only tell how late the window was.
      let shownMs = null;
      let heading = '';
      while (Date.now() - read < 150000) {
        const at = Date.now() - read;
        heading = await pc.listHeading();
        if (heading.includes('온라인 3명')) { shownMs = at; break; }
      }
      summary.registrations = { sent, burstReadMs: read - started, shownMs, heading };
      console.log(`hostile: registrations ${JSON.stringify(summary.registrations)}`);
      if (outcome !== 'alive') fail('the host closed its connection after the registration burst');
      if (shownMs === null || shownMs > CURRENT_MS) {
        fail(`the window showed the fresh list ${shownMs === null ? 'never' : `only ${shownMs} ms`} after the host read it (at most ${CURRENT_MS}); it showed "${heading}"`);
      }
      await check(pc, 'the registration burst');
    }
  } catch (err) {
    fail(err.message);
  } finally {
    for (const [k, m] of Object.entries(summary.memoryMiB)) {
      console.log(`hostile: ${k} memory ${m.first.toFixed(0)} -> ${m.last.toFixed(0)} MiB (peak ${m.peak.toFixed(0)})`);
    }
    fs.writeFileSync(path.join(o.out, 'summary.json'), JSON.stringify(summary, null, 2));
    control?.close();
    for (const pc of pcs) pc.control?.close();
    await Promise.all(pcs.map((pc) => pc.stop()));
    server?.kill('SIGTERM');
  }
  console.log(summary.failures.length ? `hostile: FAILED (${summary.failures.length})` : `hostile: all ${summary.checks} checks passed`);
  process.exit(summary.failures.length ? 1 : 0);
}

main().catch((err) => { console.error(err); process.exit(1); });
