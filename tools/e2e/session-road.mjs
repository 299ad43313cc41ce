#!/usr/bin/env node
// One whole support session with the real programs, as the customer and a
// simulated operator live it: the development support server with one
// operator online, VLN-Host (the local build) under Wine, the customer's
// clicks with xdotool in the real windows, and the operator's side on the
// server's session road (frames decoded into pictures, input, chat,
// clipboard, end of support, host.exit).
//
//   node tools/e2e/session-road.mjs (--host EXE | --launcher EXE) --bin DIR --desk EXE --out DIR
//        [--check] [--skip STEP,...] [--bench SECONDS] [--budget SECONDS] [--keep-open]
//
// WINEPREFIX and DISPLAY name the Wine prefix and X display to use (made by
// scripts/wine-session.sh). --check turns every step into an assertion and
// exits 1 at the first that fails; without it the road goes on past a
// failed step wherever the next one can still run, and prints what happened.
// Steps: register, request, frames, udp, direct, direct-data, relay-again,
// input, input-flood, chat, clipboard, files, files-in, offers, endprompt, close, folder, exit;
// --skip leaves some out.
// --bench keeps the session open that long on a changing screen and
// reports frames per second, bytes per frame, host CPU and memory.
// --budget (or VLN_ROAD_BUDGET_S) bounds the whole road: the step that is
// running when it runs out fails, the later ones fail without running, and
// the road ends with its summary. Every wait of a step ends at its own
// deadline with a verdict as well.
// --launcher starts the host as customers do, through a portable launcher
// (the test launcher vlnhost64-session under Wine): the road then also
// records what the launcher placed (run folder, files, broker service) and,
// after the host's end, checks that it removed them and exited 0.
// The summary goes to standard output and, as JSON, to OUT/summary.json.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { createHash, randomBytes } from 'node:crypto';
import { ChatOperator, newId } from '../devserver/operator/chat.mjs';
import { LineControl } from './line-control.mjs';
import { StepFailed, beforeDeadline, sleep, until } from './road-waits.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

// The one operator the server lists: the customer clicks this card.
const OPERATOR = { id: '5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5e', name: '정하늘', username: 'haneul', state: 'available', grade: 8 };
const MAIN_TITLE = '벨노르 원격지원 v';
const REQUEST_BOX = '벨노르 원격지원 요청';
const CHAT_TITLE = '벨노르 · 채팅';
const DESK_TITLE = 'VLN 확인 창';
const HOST_WINDOW_CLASSES = ['vlnNativeHost', 'vlnSupportIndicator', 'VLNSessionChat211'];
const TYPED = 'vln 2026 e2e';
const CUSTOMER_CHAT = 'hello from the customer';
const OPERATOR_CHAT = '안녕하세요, 상담원입니다.';
const FILE_DONE = '파일 전송과 SHA256 확인을 완료했습니다.';
const FILE_CANCELLED = '파일 전송이 취소되었습니다.';
const FILE_BYTES = 3 * 1024 * 1024;
const RECEIVED_DONE = '파일 저장·Windows 보안 확인·최종 SHA256 일치 완료';
const RECEIVE_BYTES = 200000;
// The relay queue's ceiling for the host's file messages (bytes per second).
const FILE_RELAY_CEILING = 131072;
// The engine's ceiling on the direct path: 16 chunks of 16 KiB per 20 ms pump.
const DIRECT_FILE_CEILING = 16 * 16384 * 50;
const DIRECT_FILE = '직접 자료.bin';
const DIRECT_RECEIVED = 'direct-report.pdf';
const DIRECT_CHAT = '직접 연결로 보내는 상담원 메시지';

// The customer's Windows is Korean, as in the window tests: Wine takes the
// language (message-box buttons, the fonts of captions and standard boxes)
// and its Unix character set (the desk's Korean arguments) from the locale,
// which scripts/bootstrap installs. Every Wine program of the road inherits it.
const CUSTOMER_LOCALE = 'ko_KR.UTF-8';

function parseArgs(argv) {
  const o = { check: false, bench: 0, budget: Number(process.env.VLN_ROAD_BUDGET_S) || 0, skip: new Set(), keepOpen: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--host') o.host = path.resolve(v());
    else if (a === '--launcher') o.launcher = path.resolve(v());
    else if (a === '--bin') o.bin = path.resolve(v());
    else if (a === '--desk') o.desk = path.resolve(v());
    else if (a === '--out') o.out = path.resolve(v());
    else if (a === '--check') o.check = true;
    else if (a === '--bench') o.bench = Number(v());
    else if (a === '--budget') o.budget = Number(v());
    else if (a === '--skip') o.skip = new Set(v().split(',').filter(Boolean));
    else if (a === '--keep-open') o.keepOpen = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.host && !o.launcher) throw new Error('--host or --launcher is needed');
  for (const k of ['bin', 'desk', 'out']) if (!o[k]) throw new Error(`--${k} is needed`);
  if (!process.env.WINEPREFIX || !process.env.DISPLAY) throw new Error('WINEPREFIX and DISPLAY must be set');
  return o;
}

const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

// The host's exit code once it ended (waits stop at once then).
let hostEnded = null;

// --- the dev server and its control connection ---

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
async function startServer(out, pki) {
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
class Control extends LineControl {
  session(message) { return this.ask(message, 'dev.session', StepFailed); }

  files(message) { return this.ask(message, 'dev.files', StepFailed); }

  screen(message) { return this.ask(message, 'dev.screen', StepFailed); }

  udp(message) { return this.ask(message, 'dev.udp', StepFailed); }

  direct(message) { return this.ask(message, 'dev.direct', StepFailed); }
}

// Every line the host sent, in order, pulled from the road's record.
class HostLines {
  constructor(control) {
    this.control = control;
    this.lines = [];
    this.last = 0;
  }

  async pull() {
    const { lines, last } = await this.control.session({ type: 'dev.session.lines', after: this.last });
    this.last = last;
    for (const l of lines) this.keep(l);
    return lines;
  }

  // A screen frame keeps its picture's size; only the first one keeps the
  // picture (the road saves it), so a long changing screen does not pile up
  // every picture in this process.
  keep(line) {
    const p = isRelay('screen', 'screen.frame')(line.message) ? line.message.payload : null;
    if (p && typeof p.jpegBase64 === 'string') {
      p.jpegBytes = Buffer.byteLength(p.jpegBase64, 'base64');
      if (this.pictureKept) delete p.jpegBase64;
      this.pictureKept = true;
    }
    this.lines.push(line);
  }

  // The first line (after seq `after`) that `match` accepts, polling the record.
  async waitFor(what, match, { after = 0, timeoutMs = 20000 } = {}) {
    const end = Date.now() + timeoutMs;
    const late = `no ${what} from the host within ${timeoutMs} ms`;
    for (;;) {
      const found = this.lines.find((l) => l.seq > after && match(l.message));
      if (found) return found;
      if (Date.now() > end) throw new StepFailed(late);
      if (hostEnded !== null) throw new StepFailed(`no ${what}: the host ended with exit code ${hostEnded}`);
      await beforeDeadline(this.pull(), end, late);
      await sleep(100);
    }
  }

  payloads(kind, after = 0) {
    return this.lines.filter((l) => l.seq > after && l.message.type === 'relay' && l.message.payload?.kind === kind);
  }
}

const isRelay = (channel, kind) => (m) => m.type === 'relay' && m.channel === channel && (!kind || m.payload?.kind === kind);

// --- the customer's side: Wine programs and xdotool ---

async function wine(args, { timeoutMs = 30000 } = {}) {
  const { stdout } = await run('wine', args, { timeout: timeoutMs, encoding: 'utf8' });
  return stdout;
}

// Screen rectangle of a window (and a child by its text), or null.
async function findWindow(desk, title, child = '') {
  try {
    const out = await wine([desk, 'find', title, ...(child ? [child] : [])], { timeoutMs: 15000 });
    const [x, y, width, height] = out.trim().split(/\s+/).map(Number);
    return Number.isFinite(height) ? { x, y, width, height } : null;
  } catch {
    return null;
  }
}

// The top-level windows of one window class (the host's are "vlnNativeHost",
// "vlnSupportIndicator" and the chat window's) with their children.
async function windowsOf(desk, className) {
  let out = '';
  try {
    out = await wine([desk, 'windows', ''], { timeoutMs: 15000 });
  } catch (err) {
    out = err.stdout ?? '';
  }
  const tops = [];
  let current = null;
  for (const line of out.split(/\r?\n/)) {
    let m = /^top (\d) (\d) (\S+) ?(.*)$/.exec(line);
    if (m) {
      current = { visible: m[1] === '1', iconic: m[2] === '1', className: m[3], title: m[4], children: [] };
      tops.push(current);
      continue;
    }
    m = /^child (\d) (\d) ?(.*)$/.exec(line);
    if (m && current) current.children.push({ visible: m[1] === '1', enabled: m[2] === '1', text: m[3] });
  }
  return className ? tops.filter((t) => t.className === className) : tops;
}

async function waitWindow(desk, title, child, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const r = await findWindow(desk, title, child);
    if (r && r.width > 0) return r;
    if (Date.now() > end) throw new StepFailed(`${what} did not appear`);
    await sleep(250);
  }
}

async function clickAt(x, y) {
  await run('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(80);
  await run('xdotool', ['click', '1']);
}

const centre = (r) => [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];

async function screenshot(file) {
  await run('import', ['-window', 'root', file]);
  return file;
}

// A frame's picture as a PNG file of its own.
async function savePicture(payload, file) {
  const raw = path.join(path.dirname(file), `${path.basename(file, '.png')}.${payload.encoding === 'png' ? 'src.png' : 'jpg'}`);
  fs.writeFileSync(raw, Buffer.from(payload.jpegBase64, 'base64'));
  await run('ffmpeg', ['-v', 'error', '-y', '-i', raw, file]);
  fs.rmSync(raw);
  return file;
}

function readReport(file) {
  try {
    const text = fs.readFileSync(file, 'utf8');
    const clicks = [...text.matchAll(/^click (-?\d+) (-?\d+)$/gm)].map((m) => [Number(m[1]), Number(m[2])]);
    const typed = /^text (.*)$/m.exec(text)?.[1] ?? '';
    return { ready: text.startsWith('ready '), clicks, typed };
  } catch {
    return { ready: false, clicks: [], typed: '' };
  }
}


// Windows virtual-key codes for the typed text (lower case, digits, space).
function keysOf(text) {
  return [...text].map((ch) => {
    if (ch >= 'a' && ch <= 'z') return ch.toUpperCase().charCodeAt(0);
    if (ch >= '0' && ch <= '9') return ch.charCodeAt(0);
    if (ch === ' ') return 0x20;
    throw new Error(`no key for ${ch}`);
  });
}

// CPU seconds and resident memory of the first process whose command line
// (arguments, pid) `matches`, or null.
function findProcessUsage(matches) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (!matches(args, pid)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      const ticks = Number(stat[11]) + Number(stat[12]);
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      return { pid, cpuSeconds: ticks / 100, rssKiB: kb('VmRSS'), peakKiB: kb('VmHWM') };
    } catch { /* gone meanwhile */ }
  }
  return null;
}

// True when the process runs in this road's Wine prefix (other runs on the
// same machine have hosts of their own).
function inThisPrefix(pid) {
  const prefix = process.env.WINEPREFIX ?? '';
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${prefix}`);
}

// A Wine process of this prefix by its program's file name (the host's by
// default): Wine names the Windows program first.
function processUsage(program = 'VLN-Host.exe') {
  const name = program.toLowerCase();
  return findProcessUsage(([first], pid) => {
    const lower = first.toLowerCase();
    return (lower.endsWith(`\\${name}`) || lower.endsWith(`/${name}`)) && inThisPrefix(pid);
  });
}
const hostProcessUsage = () => processUsage();

// CPU seconds of the X server behind DISPLAY and of the prefix's Wine server
// (every capture and every paint of the changing window goes through both).
function xServerCpuSeconds() {
  const display = process.env.DISPLAY ?? '';
  return findProcessUsage((args) => /(^|\/)(Xvfb|Xorg)$/.test(args[0]) && args.includes(display))?.cpuSeconds ?? null;
}

function wineServerCpuSeconds() {
  return findProcessUsage((args, pid) => /(^|\/)wineserver(64)?$/.test(args[0]) && inThisPrefix(pid))?.cpuSeconds ?? null;
}
const mib = (kib) => Number((kib / 1024).toFixed(1));

// Every thread's stack of a host that hangs, through winedbg (which then
// lets it go), into FILE; returns FILE, or '' when there was no host.
async function dumpHostThreads(file) {
  const list = await new Promise((resolve) => {
    const dbg = spawn('winedbg', [], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    dbg.stdout.on('data', (d) => { out += d; });
    dbg.on('exit', () => resolve(out));
    dbg.stdin.end('info proc\nquit\n');
    setTimeout(() => dbg.kill('SIGKILL'), 20000);
  });
  const pid = /^\s*([0-9a-f]{8})\s.*'VLN-Host\.exe'/im.exec(list)?.[1];
  if (!pid) return '';
  const stacks = await new Promise((resolve) => {
    const dbg = spawn('winedbg', [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    dbg.stdout.on('data', (d) => { out += d; });
    dbg.stderr.on('data', (d) => { out += d; });
    dbg.on('exit', () => resolve(out));
    dbg.stdin.end(`attach 0x${pid}\nbt all\ndetach\nquit\n`);
    setTimeout(() => dbg.kill('SIGKILL'), 60000);
  });
  // "bt all" walks every process of the prefix: keep the host's threads.
  const mine = stacks.split(/(?=^Backtracing for thread )/m)
    .filter((part) => Number.parseInt(/^Backtracing for thread \S+ in process ([0-9a-f]+)/.exec(part)?.[1] ?? '-1', 16) ===
      Number.parseInt(pid, 16));
  fs.writeFileSync(file, mine.length ? mine.join('') : stacks);
  console.log(`road: the host's threads are in ${file}`);
  return file;
}

// --- the road ---

async function main() {
  const o = parseArgs(process.argv.slice(2));
  Object.assign(process.env, { LANG: CUSTOMER_LOCALE, LC_ALL: CUSTOMER_LOCALE });
  fs.mkdirSync(o.out, { recursive: true });
  const pki = path.join(o.out, 'pki');
  const summary = { steps: [], figures: {}, pictures: {} };
  const children = [];
  let control;
  let host;
  let hostExit = null;
  let lines = null;

  const roadEnd = o.budget > 0 ? Date.now() + o.budget * 1000 : Infinity;
  const outOfBudget = `the road's budget of ${o.budget} s ran out`;
  if (o.budget > 0) console.log(`road: budget ${o.budget} s`);
  const step = async (id, name, needs, fn) => {
    if (o.skip.has(id)) {
      summary.steps.push({ id, name, ok: null, skipped: true });
      console.log(`road: skip ${name}`);
      return false;
    }
    const spent = Date.now() >= roadEnd;
    const unmet = spent ? `${outOfBudget} before this step` : needs() ? '' : 'an earlier step it needs failed';
    if (unmet) {
      summary.steps.push({ id, name, ok: false, error: unmet });
      console.log(`road: FAIL ${name}: ${unmet}`);
      if (spent && o.check) throw new StepFailed(unmet);
      return false;
    }
    const started = Date.now();
    try {
      const detail = await (roadEnd === Infinity ? fn() : beforeDeadline(fn(), roadEnd, outOfBudget));
      summary.steps.push({ id, name, ok: true, ms: Date.now() - started, ...(detail ?? {}) });
      console.log(`road: ok   ${name}${detail?.note ? ` (${detail.note})` : ''}`);
      return true;
    } catch (err) {
      summary.steps.push({ id, name, ok: false, error: err.message });
      console.log(`road: FAIL ${name}: ${err.message}`);
      if (o.check) throw err;
      return false;
    }
  };

  const finish = async (failed) => {
    if (lines) {
      await lines.pull().catch(() => {});
      const { violations } = await control.session({ type: 'dev.session.state' }).catch(() => ({}));
      if (violations?.length) {
        summary.steps.push({ id: 'wire', name: 'every host line has its key set', ok: false, error: JSON.stringify(violations.slice(0, 5)) });
        console.log(`road: FAIL host lines off the protocol: ${JSON.stringify(violations.slice(0, 5))}`);
      }
      const frames = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
      if (frames.length) {
        summary.figures.framesReceived = frames.length;
        summary.figures.bytesPerFrame = Math.round(frames.reduce((a, l) => a + (l.message.payload.jpegBytes ?? 0), 0) / frames.length);
      }
    }
    fs.writeFileSync(path.join(o.out, 'summary.json'), JSON.stringify(summary, null, 2));
    printSummary(summary, o.out);
    if (host && hostExit === null) {
      if (o.keepOpen && !failed) await new Promise((r) => host.once('exit', r));
      host.kill('SIGTERM');
    }
    control?.close();
    for (const c of children) c.kill('SIGTERM');
  };

  try {
    // Server, trust, host, registration and the operator list.
    const server = await startServer(o.out, pki);
    children.push(server);
    const ca = fs.readFileSync(path.join(pki, 'ca.pem'));
    // None of the road's commands waits on the server's side: a minute
    // without an answer is a server that fell behind for good.
    control = await Control.open(ca, 38444, { answerMs: 60000 });
    // The session offers the paced file relay, the UDP screen relay and
    // the direct path with its recovery; the operator holds its commit back
    // until the direct step.
    await control.session({ type: 'dev.session.config', autoAccept: false, directTransport: true,
      started: { fileRelayVersion: 1, fileRelayBps: 262144, fileStatusVersion: 1,
        udpToken: randomBytes(16).toString('base64'), udpKey: randomBytes(32).toString('base64'),
        directRetryVersion: 1, directAttempt: 1, directAttemptNonce: randomBytes(16).toString('hex') } });
    await control.direct({ type: 'dev.direct.config', enabled: true, behaviour: { commit: false } });
    lines = new HostLines(control);

    await step('trust', 'trust the test CA in the Wine prefix', () => true, async () => {
      await wine([path.join(o.bin, 'vln-trust-ca.exe'), 'add', winPath(path.join(pki, 'ca.pem'))]);
    });

    // The operator's window on the customer's screen, placed clear of the
    // host's main window (which opens centred).
    const report = path.join(o.out, 'desk-report.txt');
    fs.rmSync(report, { force: true });
    const clipboardText = `VLN 클립보드 ${newId().slice(0, 8)}`;
    const deskRect = { x: 4, y: 4, width: 168, height: 150 };
    const desk = spawn('wine', [o.desk, 'target', winPath(report), String(deskRect.x), String(deskRect.y),
      String(deskRect.width), String(deskRect.height), clipboardText], { stdio: 'ignore' });
    children.push(desk);

    const launcherRun = o.launcher ? new LauncherRun(o) : null;
    host = spawn('wine', [path.join(o.bin, 'vln-exitcode.exe'), winPath(o.launcher ?? o.host)],
      { stdio: ['ignore', 'pipe', 'pipe'], env: launcherRun?.env() ?? process.env });
    launcherRun?.watch();
    let hostOut = '';
    host.stdout.on('data', (d) => { hostOut += d; });
    host.on('exit', () => {
      const m = /(-?\d+)\s*$/.exec(hostOut.trim());
      hostExit = m ? Number(m[1]) : -1;
      hostEnded = hostExit;
    });

    const registered = await step('register', 'host registers and lists the operators', () => true, async () => {
      const reg = await lines.waitFor('host.register', (m) => m.type === 'host.register', { timeoutMs: 60000 });
      await lines.waitFor('host.operators.list', (m) => m.type === 'host.operators.list', { after: 0, timeoutMs: 20000 });
      const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 20000, 'the operator card');
      await until('the desk window', () => readReport(report).ready, 15000);
      await sleep(700); // the grade picture and the card paint
      summary.pictures.operatorList = await screenshot(path.join(o.out, 'operator-list.png'));
      // Memory before support, beside the smallest Wine program with a
      // window (the desk) as what Wine itself takes.
      const idle = hostProcessUsage();
      const deskUsage = processUsage(path.basename(o.desk));
      if (idle) summary.figures.hostMemoryBeforeSessionMiB = mib(idle.rssKiB);
      if (deskUsage) summary.figures.wineWindowProgramMiB = mib(deskUsage.rssKiB);
      return { note: `device ${reg.message.deviceId}, card at ${card.x},${card.y}` };
    });

    // The customer clicks the card and confirms; the operator accepts.
    let confirmedAt = 0;
    let sessionId = '';
    let requestId = '';
    const started = await step('request', 'customer clicks the operator and confirms; the session starts', () => registered, async () => {
      const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 5000, 'the operator card');
      await clickAt(...centre(card));
      let ok = await until('the request prompt did not appear', async () =>
        (await findWindow(o.desk, REQUEST_BOX, '확인')) ?? (await findWindow(o.desk, REQUEST_BOX, 'OK')), 10000, 200);
      summary.pictures.requestPrompt = await screenshot(path.join(o.out, 'request-prompt.png'));
      confirmedAt = Date.now();
      await clickAt(...centre(ok));
      const req = await lines.waitFor('host.request', (m) => m.type === 'host.request');
      if (req.message.operatorId !== OPERATOR.id || req.message.consent !== true) throw new StepFailed(`bad host.request ${JSON.stringify(req.message)}`);
      const acceptedAt = Date.now();
      const accepted = await control.session({ type: 'dev.session.accept' });
      ({ sessionId, requestId } = accepted);
      const answer = await lines.waitFor('session.accept', (m) => m.type === 'session.accept' && m.sessionId === sessionId);
      summary.figures.confirmToRequestMs = req.time - confirmedAt;
      summary.figures.offerToAnswerMs = answer.time - acceptedAt;
      // What the customer sees once support runs: the main window minimised,
      // the support indicator with its end button, the request no longer
      // cancellable, support endable.
      await until('the host did not show a running session', async () => {
        const tops = await windowsOf(o.desk, '');
        const main = tops.find((t) => t.className === 'vlnNativeHost');
        const indicator = tops.find((t) => t.className === 'vlnSupportIndicator');
        const child = (text) => main?.children.find((c) => c.text === text);
        return main?.iconic && indicator?.visible && indicator.children.some((c) => c.text === '지원 종료' && c.enabled) &&
          child('요청 취소')?.enabled === false && child('원격지원 종료')?.enabled === true;
      }, 10000, 300);
      return { note: `request ${requestId.slice(0, 8)}…, session ${sessionId.slice(0, 8)}…` };
    });

    // Frames at the operator.
    let token = '';
    let frame = null;
    const framed = await step('frames', 'screen frames reach the operator; the first matches the X screen', () => started, async () => {
      const first = await lines.waitFor('screen.frame', isRelay('screen', 'screen.frame'), { timeoutMs: 30000 });
      frame = first.message.payload;
      token = frame.captureToken;
      summary.figures.confirmToFirstFrameMs = first.time - confirmedAt;
      const { requests } = await control.session({ type: 'dev.session.state' });
      const startedAt = requests.find((q) => q.sessionId === sessionId)?.startedAt;
      if (startedAt) summary.figures.startedToFirstFrameMs = first.time - startedAt;
      // The simulated operator's canvas against the X server's framebuffer.
      const compared = await control.screen({ type: 'dev.screen.compare', display: process.env.DISPLAY });
      summary.pictures.first = await savePicture(frame, path.join(o.out, 'operator-first.png'));
      const w = frame.frameWidth;
      const h = frame.frameHeight;
      const share = 1 - compared.differing / (compared.width * compared.height);
      summary.figures.firstPicture = { psnr: Number(compared.psnr.toFixed(2)), agreeing: Number(share.toFixed(4)), size: `${w}x${h}` };
      if (compared.width !== frame.originalWidth || compared.height !== frame.originalHeight) {
        throw new StepFailed(`operator's picture ${compared.width}x${compared.height}, the screen ${frame.originalWidth}x${frame.originalHeight}`);
      }
      if (compared.psnr < 28) throw new StepFailed(`operator's picture differs from the X screen: PSNR ${compared.psnr.toFixed(1)} dB`);
      if (!/^[0-9a-f]{64}$/.test(token)) throw new StepFailed('frame without a capture token');
      // The host's process as the exit step looks for it later.
      const usage = hostProcessUsage();
      if (!usage) throw new StepFailed('no VLN-Host process found while frames arrive');
      return { note: `${frame.encoding} ${w}x${h} ${summary.figures.startedToFirstFrameMs} ms after session.started, PSNR ${compared.psnr.toFixed(1)} dB against the X screen` };
    });

    // Once the operator confirmed UDP, frames come as VLNU
    // datagrams, which the server opens and the operator decodes; when the
    // relay stops acknowledging, frames are back on the relay within 5 s.
    await step('udp', 'frames over the UDP relay, and back on the relay when acknowledgements stop', () => framed, async () => {
      const udpFrames = async () => (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId);
      await lines.waitFor('the host\'s udp.ready', isRelay('control', 'udp.ready'), { timeoutMs: 15000 });
      await until('no frame arrived over UDP', async () => (await udpFrames())?.frames >= 3, 30000, 200);
      const viaUdp = await udpFrames();
      const screenState = await control.screen({ type: 'dev.screen.state', stream: sessionId });
      if (screenState.decodeErrors !== 0) throw new StepFailed(`the operator could not decode ${screenState.decodeErrors} frames`);
      summary.figures.udpFrame = viaUdp.lastFrame;
      await lines.pull();
      const mark = lines.lines.length ? lines.lines[lines.lines.length - 1].seq : 0;
      await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
      const stopped = Date.now();
      await lines.waitFor('a relayed frame after the acknowledgements stopped', isRelay('screen', 'screen.frame'),
        { after: mark, timeoutMs: 15000 });
      const backMs = Date.now() - stopped;
      await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
      if (backMs > 8000) throw new StepFailed(`frames came back on the relay only after ${backMs} ms`);
      summary.figures.udpFallbackMs = backMs;
      return { note: `${viaUdp.frames} frames over UDP (last ${viaUdp.lastFrame.bytes} bytes, ${viaUdp.lastFrame.width}x${viaUdp.lastFrame.height}); relay again ${backMs} ms after the acknowledgements stopped` };
    });

    // Without the direct step the steps on its path are left out too.
    if (o.skip.has('direct')) for (const id of ['direct-data', 'relay-again']) o.skip.add(id);
    const direct = await step('direct', 'frames over the direct data channel once the operator commits, none on the relay; relay again when the path breaks; direct again on the next attempt',
      () => framed, () => directAct(control, lines, sessionId, summary));

    // While the route is direct, the operator's input and chat and a
    // file each way go over the data channels.
    await step('direct-data', 'over the data channels: the operator clicks and types, chats (the host answers on the relay), a file each way, SHA-256 checked',
      () => direct, () => directDataAct(o, control, lines, { sessionId, requestId, report, deskRect }, summary));

    // The rest of the road runs on the relay.
    await step('relay-again', 'the operator asks for the relay; frames return to it', () => framed, () => relayAgainAct(control, lines, sessionId));

    const latestToken = () => {
      const frames = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
      return frames.length ? frames[frames.length - 1].message.payload.captureToken : token;
    };
    const send = (payload) => control.session({ type: 'dev.session.relay', channel: 'control', payload });
    const gated = (payload) => send({ ...payload, expectedDesktop: 'normal', captureToken: latestToken() });

    // Input, chat, clipboard, end.
    await step('input', 'operator clicks into the test window and types', () => framed, async () => {
      await lines.pull();
      const x = deskRect.x + Math.round(deskRect.width / 2);
      const y = deskRect.y + Math.round(deskRect.height / 4);
      await gated({ kind: 'mouse.move', x, y });
      await gated({ kind: 'mouse.down', x, y, button: 'left' });
      await gated({ kind: 'mouse.up', x, y, button: 'left' });
      const clicked = await until('the click did not land in the test window', () => {
        const r = readReport(report);
        return r.clicks.find(([cx, cy]) => Math.abs(cx - x) <= 2 && Math.abs(cy - y) <= 2);
      }, 10000);
      for (const vk of keysOf(TYPED)) {
        await gated({ kind: 'key.down', vk });
        await gated({ kind: 'key.up', vk });
      }
      await until(`typed text did not arrive (got "${readReport(report).typed}")`, () => readReport(report).typed === TYPED, 15000);
      summary.figures.inputApplied = `click at ${clicked.join(',')}, typed "${TYPED}"`;
      return { note: summary.figures.inputApplied };
    });

    await step('input-flood', `operator moves the mouse ${INPUT_FLOOD_PER_SECOND} times a second for ${INPUT_FLOOD_SECONDS} s; the session stays and the cursor ends at the last move`,
      () => framed, () => inputFloodAct(control, lines, sessionId, latestToken()));

    await step('chat', 'chat both ways, acknowledged', () => started, async () => {
      // Operator to customer: the host acknowledges.
      const { chat, feed } = await operatorChat(lines, { requestId, sessionId, send, text: OPERATOR_CHAT });
      // Customer to operator: typed in the real chat window and sent.
      let win = await findWindow(o.desk, CHAT_TITLE);
      if (!win) {
        const button = await waitWindow(o.desk, MAIN_TITLE, '채팅', 5000, 'the chat button');
        await clickAt(...centre(button));
        win = await waitWindow(o.desk, CHAT_TITLE, '', 10000, 'the chat window');
      }
      summary.pictures.chat = await screenshot(path.join(o.out, 'chat.png'));
      const sendButton = await waitWindow(o.desk, CHAT_TITLE, '보내기', 5000, 'the chat send button');
      // The input box sits left of the send button.
      await clickAt(sendButton.x - 60, sendButton.y + Math.round(sendButton.height / 2));
      await run('xdotool', ['type', '--delay', '30', CUSTOMER_CHAT]);
      await clickAt(...centre(sendButton));
      const text = await until('the customer\'s text did not reach the operator', async () => {
        await feed();
        return chat.received.find((m) => m.operation === 'text' && m.text === CUSTOMER_CHAT);
      }, 15000);
      // The simulated operator acknowledges it at once (ChatOperator): the
      // customer's chat window shows the operator's text and marks the
      // customer's own delivered.
      await until('the chat window does not show the operator\'s text and the customer\'s delivered', async () => {
        const [chatWindow] = await windowsOf(o.desk, 'VLNSessionChat211');
        return chatWindow?.children.some((c) => c.text.includes(OPERATOR_CHAT) &&
          c.text.includes(`나 · 전달됨 | ${CUSTOMER_CHAT}`));
      }, 10000, 300);
      summary.figures.chatDelivered = `operator→customer acknowledged by the host, customer→operator "${text.text}" delivered and acknowledged`;
      chat.close();
      return { note: 'both ways' };
    });

    await step('clipboard', 'operator reads the clipboard', () => framed, async () => {
      const hello = newId();
      const mark = lines.last;
      await send({ kind: 'clipboard.hello', token: hello });
      await lines.waitFor('clipboard.ready', (m) => isRelay('control', 'clipboard.ready')(m) && m.payload.token === hello, { after: mark, timeoutMs: 10000 });
      const get = newId();
      await gated({ kind: 'clipboard.get', token: get });
      const result = await lines.waitFor('clipboard.result', (m) => isRelay('control', 'clipboard.result')(m) && m.payload.token === get, { after: mark, timeoutMs: 10000 });
      if (result.message.payload.ok !== true || result.message.payload.text !== clipboardText) {
        throw new StepFailed(`clipboard.result ${JSON.stringify(result.message.payload)}; expected "${clipboardText}"`);
      }
      return { note: `"${clipboardText}"` };
    });

    await step('files', 'customer drops a 3 MiB file on the main window; it reaches the operator over the relay, SHA-256 checked',
      () => started, () => fileAct(o, control, lines, summary));

    await step('files-in', 'operator sends report.pdf twice; both land byte-identical in Downloads\\VLN Remote Support; a bad name, a file over 64 GiB and a wrong digest are refused',
      () => started, () => receiveAct(o, control, lines, summary));

    await step('offers', 'operator offers 50 files at once; the host answers every offer and the session stays',
      () => started, () => offersAct(control, lines, sessionId));

    if (o.bench > 0) {
      await step('bench', `benchmark: ${o.bench} s on a changing screen, then each route`, () => framed,
        () => benchmark(o, control, lines, sessionId, summary, frame));
    }

    await step('endprompt', 'customer asks to end; the operator answers "continue"', () => started, async () => {
      const mark = lines.last;
      // While support runs the main window may be minimised: the support
      // indicator's button ends support then.
      const button = await waitWindow(o.desk, '', '=지원 종료', 5000, 'an end-support button');
      await clickAt(...centre(button));
      const open = await lines.waitFor('the end-support prompt', (m) => isRelay('control', 'screen.options.applied')(m) &&
        m.payload.supportEndConfirmation209?.phase === 'open', { after: mark, timeoutMs: 15000 });
      summary.pictures.endPrompt = await screenshot(path.join(o.out, 'end-prompt.png'));
      const { promptId } = open.message.payload.supportEndConfirmation209;
      await gated({ kind: 'screen.options', supportEndDecision209: { decision: 'continue', promptId, requestId, sessionId } });
      try {
        await lines.waitFor('the prompt closing', (m) => isRelay('control', 'screen.options.applied')(m) &&
          m.payload.supportEndConfirmation209?.phase === 'closed' && m.payload.supportEndConfirmation209?.promptId === promptId,
        { after: open.seq, timeoutMs: 10000 });
      } catch (err) {
        // The customer keeps the session from the prompt itself, so the road can go on.
        const keep = await findWindow(o.desk, '벨노르 원격지원', '=계속 지원');
        if (keep) await clickAt(...centre(keep));
        throw new StepFailed(`the operator's answer did not close the prompt (${err.message})`);
      }
      return { note: `prompt ${promptId.slice(0, 8)}… answered` };
    });

    await step('close', 'operator ends support; the host returns to the operator list', () => started, async () => {
      if (framed) {
        summary.pictures.last = path.join(o.out, 'operator-last.png');
        await control.screen({ type: 'dev.screen.save', path: summary.pictures.last });
      }
      const usage = hostProcessUsage();
      if (usage) summary.figures.hostPeakMemoryMiB = mib(usage.peakKiB);
      const mark = lines.last;
      await send({ kind: 'screen.options', supportClose211: { version: 1, requestId, sessionId, nonce: newId() } });
      await lines.waitFor('a new registration', (m) => m.type === 'host.register', { after: mark, timeoutMs: 30000 });
      // The server's own record of the session ends only now: a
      // "session.ended" racing the close is another road.
      await control.session({ type: 'dev.session.end' }).catch(() => {});
      await lines.waitFor('a new operator list request', (m) => m.type === 'host.operators.list', { after: mark, timeoutMs: 20000 });
      await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 15000, 'the operator card after the session');
      summary.pictures.afterSession = await screenshot(path.join(o.out, 'operator-list-after.png'));
      return {};
    });

    // Folders go only on the direct route of a session that does not offer
    // the file relay: a second session, after the first one closed.
    await step('folder', 'a second session without the file relay: the customer drops a folder on the main window and the operator sends one; each arrives whole over the direct data channel, SHA-256 checked',
      () => registered, () => folderAct(o, control, lines, summary));

    await step('exit', 'host.exit ends the host with 0', () => registered, async () => {
      await control.session({ type: 'dev.session.send', message: { type: 'host.exit' } });
      await until('the host did not exit', () => hostExit !== null, 30000).catch(async (err) => {
        summary.hostThreads = await dumpHostThreads(path.join(o.out, 'host-threads.txt'));
        throw err;
      });
      if (hostExit !== 0) throw new StepFailed(`host exit code ${hostExit}`);
      // Nothing of the host outlives it: no process of it in the Wine
      // session and none of its windows.
      // (Wine reports the exit code before the Linux process is gone.)
      await until('a VLN-Host process is still running after the exit', () => !hostProcessUsage(), 10000, 200);
      const windows = (await windowsOf(o.desk, '')).filter((t) => HOST_WINDOW_CLASSES.includes(t.className));
      if (windows.length) throw new StepFailed(`host windows left after the exit: ${windows.map((t) => t.className).join(', ')}`);
      return { note: 'exit 0, no process or window left' };
    });
    if (launcherRun) {
      await step('launcher', "the launcher removed the run's broker service, files and folder and exited 0", () => true,
        () => launcherRun.removed(hostExit, summary));
    }
    await finish(false);
    if (summary.steps.some((st) => st.ok === false)) process.exitCode = 1;
  } catch (err) {
    if (!(err instanceof StepFailed) && !summary.steps.some((s) => !s.ok)) {
      summary.steps.push({ name: 'set-up', ok: false, error: err.message });
      console.log(`road: FAIL set-up: ${err.message}`);
    }
    await finish(true);
    process.exitCode = 1;
  }
}

// --- the portable launcher's run ---

// The run a portable launcher makes for the host: the run folder under
// Program Files, what it placed there and the run's broker service, seen
// while the portable host runs; and, after the launcher ended, that all of
// it is gone.
class LauncherRun {
  constructor(o) {
    this.o = o;
    this.base = path.join(process.env.WINEPREFIX, 'drive_c', 'Program Files', 'VLN Remote Support Portable');
    this.before = new Set(this.runFolders());
    this.messages = path.join(o.out, 'launcher-messages.txt');
    fs.rmSync(this.messages, { force: true });
    this.placed = null;
    this.stopped = false;
  }

  // The test launcher appends the boxes it would show to this file.
  env() {
    return { ...process.env, VLN_ROAD_MESSAGES: winPath(this.messages) };
  }

  runFolders() {
    try {
      return fs.readdirSync(this.base).filter((n) => /^[0-9a-f]{32}$/.test(n));
    } catch {
      return [];
    }
  }

  static filesBelow(folder, prefix = '') {
    return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => (e.isDirectory()
      ? LauncherRun.filesBelow(path.join(folder, e.name), `${prefix}${e.name}\\`)
      : [`${prefix}${e.name}`])).sort();
  }

  static async serviceExists(name) {
    try {
      return /SERVICE_NAME/.test(await wine(['sc', 'query', name], { timeoutMs: 20000 }));
    } catch (err) {
      return /SERVICE_NAME/.test(err.stdout ?? '');
    }
  }

  // The portable host runs (not the broker install before it): the run's
  // folder and service are complete.
  portableHostRuns() {
    return findProcessUsage((args, pid) => args.some((a) => a === '--portable-exit216') &&
      /vln-host\.exe$/i.test(args[0]) && inThisPrefix(pid)) !== null;
  }

  watch() {
    const poll = async () => {
      while (!this.stopped && !this.placed) {
        const fresh = this.runFolders().filter((n) => !this.before.has(n));
        if (fresh.length === 1 && this.portableHostRuns()) {
          const runId = fresh[0];
          const files = LauncherRun.filesBelow(path.join(this.base, runId));
          const brokerService = `VLNDesktopBrokerPortable${runId}`;
          this.placed = { runId, files, brokerService, brokerInstalled: await LauncherRun.serviceExists(brokerService) };
          console.log(`road: the launcher placed run ${runId}: ${files.length} files, broker service ` +
            `${this.placed.brokerInstalled ? 'installed' : 'missing'}`);
          return;
        }
        await sleep(500);
      }
    };
    this.watching = poll().catch(() => {});
  }

  async removed(exitCode, summary) {
    this.stopped = true;
    await this.watching;
    const placed = this.placed;
    summary.launcher = { ...(placed ?? {}), exitCode };
    if (!placed) throw new StepFailed('no run folder with a running portable host was seen');
    const missing = ['VLN-Host.exe', 'assets\\qorappicon.ico', 'assets\\fonts\\NanumSquareR.ttf', 'assets\\fonts\\NanumSquareB.ttf',
      'assets\\fonts\\NanumSquareEB.ttf', 'assets\\fonts\\OFL.txt', 'assets\\fonts\\FONT_NOTICE.txt', 'OPENSSL_LICENSE.txt']
      .filter((f) => !placed.files.includes(f));
    if (missing.length) throw new StepFailed(`the run folder lacked ${missing.join(', ')}`);
    if (!placed.brokerInstalled) throw new StepFailed(`${placed.brokerService} was not installed while the host ran`);
    const folderLeft = fs.existsSync(path.join(this.base, placed.runId));
    const serviceLeft = await LauncherRun.serviceExists(placed.brokerService);
    Object.assign(summary.launcher, { folderRemoved: !folderLeft, serviceRemoved: !serviceLeft });
    if (exitCode !== 0) throw new StepFailed(`launcher exit code ${exitCode}`);
    if (folderLeft) throw new StepFailed(`the run folder ${placed.runId} is still there`);
    if (serviceLeft) throw new StepFailed(`${placed.brokerService} is still installed`);
    const boxes = fs.existsSync(this.messages) ? fs.readFileSync(this.messages, 'utf8').trim() : '';
    if (boxes) throw new StepFailed(`the launcher showed: ${boxes}`);
    return { note: `run ${placed.runId}: ${placed.files.length} files and ${placed.brokerService} removed, exit 0` };
  }
}

// A real drop (XDND through Wine's X11 driver, so the main window gets
// WM_DROPFILES) of the files at these Unix paths onto the host's main window.
// The direct route through the recovery: the host is ready on attempt 1,
// the operator commits, frames arrive over the data channel and neither
// over the relay nor over UDP; the operator's peer drops, frames are back
// on the relay, the host asks for the next attempt ("begin") and attempt 2
// carries the frames directly again. The operator then asks for the relay,
// where the rest of the road runs.
async function directAct(control, lines, sessionId, summary) {
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  const notDirect = () => framesNotDirect(control, lines, sessionId);
  await until('the host was never ready on the direct path', async () => (await state()).retries.includes('ready1'), 30000, 200);
  const committed = Date.now();
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await until('no frame arrived over the data channel', async () => (await state()).screenMessagesAll >= 1, 15000, 50);
  const firstDirectMs = Date.now() - committed;
  const elsewhere = await notDirect();
  const directBefore = (await state()).screenMessagesAll;
  await until('frames stopped on the data channel', async () => (await state()).screenMessagesAll >= directBefore + 5, 15000, 100);
  const leaked = (await notDirect()) - elsewhere;
  if (leaked !== 0) throw new StepFailed(`${leaked} frames went over the relay or UDP while the route was direct`);

  await control.direct({ type: 'dev.direct.act', sessionId, do: 'drop' });
  const dropped = Date.now();
  await until('frames did not come back on the relay', async () => (await notDirect()) > elsewhere, 30000, 200);
  const backOnRelayMs = Date.now() - dropped;
  await until('the host did not ask for the next attempt', async () => (await state()).retries.includes('begin1'), 20000, 200);
  await until('attempt 2 did not carry frames', async () => {
    const st = await state();
    return st.attempt === 2 && st.screenMessages.length >= 3;
  }, 30000, 200);
  const recoveredMs = Date.now() - dropped;
  const { retries, screenMessagesAll, readyMs } = await state();
  summary.figures.direct = { startedToReadyMs: readyMs?.[1], commitToFirstDirectFrameMs: firstDirectMs, dropToRelayFrameMs: backOnRelayMs,
    dropToDirectAgainMs: recoveredMs, framesOverDirect: screenMessagesAll, retries: retries.join(' ') };
  return { note: `first direct frame ${firstDirectMs} ms after the commit; relay frames ${backOnRelayMs} ms after the drop; attempt 2 direct ${recoveredMs} ms after it; host said ${retries.join(' ')}` };
}

// Screen frames the operator received by the relay (its lines) and by UDP.
async function framesNotDirect(control, lines, sessionId) {
  await lines.pull();
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId)?.frames ?? 0;
  return lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message)).length + udp;
}

// The operator asks for the relay (its "p2p.retry" relay, no commit until
// asked again): frames come back on the relay.
async function relayAgainAct(control, lines, sessionId) {
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'relay' });
  const onRelay = await framesNotDirect(control, lines, sessionId);
  await until('frames did not return to the relay', async () => (await framesNotDirect(control, lines, sessionId)) > onRelay, 15000, 200);
}

// The operator works over the data channels while the route is direct: its
// input goes on "control" with the newest direct frame's capture token (a
// click and typing, then backspaces, so the relay's input step finds the
// box empty); its chat goes on "control" and the host answers on the relay,
// as it always does; the customer's dropped file and the operator's offered
// file go on "file". Nothing of it may touch the relay's file channel.
async function directDataAct(o, control, lines, { sessionId, requestId, report, deskRect }, summary) {
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  const toHost = (payload) => control.direct({ type: 'dev.direct.act', sessionId, do: 'control', text: JSON.stringify(payload) });
  const gated = async (payload) => toHost({ ...payload, expectedDesktop: 'normal', captureToken: (await state()).captureToken });
  const relayFileLines = async () => {
    await lines.pull();
    return lines.lines.filter((l) => l.message.type === 'relay' && l.message.channel === 'file').length;
  };
  const relayFilesBefore = await relayFileLines();
  if (!/^[0-9a-f]{64}$/.test((await state()).captureToken)) throw new StepFailed('no direct frame with a capture token');

  const x = deskRect.x + Math.round(deskRect.width / 3);
  const y = deskRect.y + Math.round(deskRect.height / 5);
  await gated({ kind: 'mouse.move', x, y });
  await gated({ kind: 'mouse.down', x, y, button: 'left' });
  await gated({ kind: 'mouse.up', x, y, button: 'left' });
  await until('the direct click did not land in the test window', () =>
    readReport(report).clicks.find(([cx, cy]) => Math.abs(cx - x) <= 2 && Math.abs(cy - y) <= 2), 10000);
  const typed = 'direct 2';
  for (const vk of keysOf(typed)) {
    await gated({ kind: 'key.down', vk });
    await gated({ kind: 'key.up', vk });
  }
  await until(`typed text did not arrive over the data channel (got "${readReport(report).typed}")`, () => readReport(report).typed === typed, 15000);
  for (let k = 0; k < typed.length; k++) {
    await gated({ kind: 'key.down', vk: 0x08 });
    await gated({ kind: 'key.up', vk: 0x08 });
  }
  await until(`the backspaces did not empty the box (got "${readReport(report).typed}")`, () => readReport(report).typed === '', 15000);

  const { chat } = await operatorChat(lines, { requestId, sessionId, send: toHost, text: DIRECT_CHAT });
  chat.close();
  // The operator's text opened the chat window, over the test window the
  // relay's input step clicks into: the customer closes it.
  await wine([o.desk, 'close', 'VLNSessionChat211']);
  await until('the chat window did not close', async () => !(await windowsOf(o.desk, 'VLNSessionChat211')).some((w) => w.visible), 10000, 300);

  // The customer's file: dropped on the main window, offered, chunked and
  // finished on the data channel.
  const dropper = await buildDropper(o);
  const folder = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, DIRECT_FILE);
  const bytes = randomBytes(FILE_BYTES);
  fs.writeFileSync(file, bytes);
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  await dropOnMainWindow(o, dropper, [file]);
  const sent = await until('the operator did not receive the file over the data channel', async () => {
    const files = await control.files({ type: 'dev.files.state' });
    const t = files.incoming.find((m) => m.name === DIRECT_FILE);
    if (t?.state === 'cancelled' || files.violations.length) throw new StepFailed(`transfer ${t?.state}: ${JSON.stringify(files.violations.slice(0, 3))}`);
    return t?.state === 'complete' ? t : null;
  }, 60000, 200);
  if (sent.finishSha256 !== sha256 || sent.size !== FILE_BYTES) throw new StepFailed('file.finish digest is not the file\'s');
  if (sent.largestChunk > 16384 || sent.largestInFlight > 65536) throw new StepFailed(`chunks of up to ${sent.largestChunk} bytes, ${sent.largestInFlight} bytes in flight`);
  await until(`the host did not show "${FILE_DONE}"`, async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_DONE));
  }, 10000, 300);
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);

  // The operator's file, offered on the data channel.
  const user = process.env.USER || 'root';
  const saved = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads', 'VLN Remote Support', DIRECT_RECEIVED);
  fs.rmSync(saved, { force: true });
  const incoming = randomBytes(RECEIVE_BYTES);
  const offeredAt = Date.now();
  const { id } = await control.files({ type: 'dev.files.offer', name: DIRECT_RECEIVED, base64: incoming.toString('base64'), route: 'direct' });
  const received = await until('the host did not complete the operator\'s file over the data channel', async () => {
    const t = (await control.files({ type: 'dev.files.state' })).outgoing.find((m) => m.id === id);
    return t && ['complete', 'cancelled', 'digest-mismatch'].includes(t.state) ? t : null;
  }, 60000, 200);
  if (received.state !== 'complete') throw new StepFailed(`${DIRECT_RECEIVED} ended ${received.state} (${received.cancelReason ?? ''})`);
  if (!fs.existsSync(saved) || !createHash('sha256').update(fs.readFileSync(saved)).digest().equals(createHash('sha256').update(incoming).digest())) {
    throw new StepFailed(`${DIRECT_RECEIVED} in Downloads\\VLN Remote Support is not the file sent`);
  }
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);

  const files = await control.files({ type: 'dev.files.state' });
  const onRelay = (await relayFileLines()) - relayFilesBefore;
  const mine = files.received.filter((m) => m.id === sent.id || m.id === id);
  if (onRelay !== 0 || mine.some((m) => m.route !== 'direct')) throw new StepFailed(`${onRelay} file lines on the relay while the route was direct`);
  if ((await state()).attempt !== 2) throw new StepFailed('the direct path changed during the step');
  const seconds = (sent.finishedAt - sent.offeredAt) / 1000;
  summary.figures.directData = {
    input: `click at ${x},${y}, typed "${typed}" and erased`,
    chat: 'operator text acknowledged',
    fileBytes: FILE_BYTES, fileSeconds: Number(seconds.toFixed(2)), fileBytesPerSecond: Math.round(FILE_BYTES / seconds),
    ceiling: DIRECT_FILE_CEILING, fileRatio: Number((FILE_BYTES / seconds / DIRECT_FILE_CEILING).toFixed(3)),
    receivedBytes: RECEIVE_BYTES, receivedSeconds: Number(((received.completedAt - offeredAt) / 1000).toFixed(2)),
  };
  const d = summary.figures.directData;
  return { note: `input and chat on "control"; ${(FILE_BYTES / 1048576).toFixed(0)} MiB to the operator in ${d.fileSeconds} s (${d.fileBytesPerSecond} B/s, ${d.fileRatio} of ${DIRECT_FILE_CEILING}), ${RECEIVE_BYTES} B to the customer in ${d.receivedSeconds} s; no file line on the relay` };
}

// The simulated operator's chat: the hello/ready handshake and one text the
// host acknowledges. send carries the operator's payloads (the relay or a
// data channel); the host's answers are read from its relayed lines.
async function operatorChat(lines, { requestId, sessionId, send, text }) {
  const chat = new ChatOperator({ requestId, sessionId, send: (payload) => { send(payload); } });
  let fed = lines.last;
  const feed = async () => {
    await lines.pull();
    for (const l of lines.lines.filter((m) => m.seq > fed)) {
      fed = l.seq;
      if (l.message.type === 'relay' && l.message.channel === 'control') chat.onHostPayload(l.message.payload);
    }
  };
  chat.act({ do: 'hello' });
  await until('the chat handshake did not finish', async () => { await feed(); return chat.ready; }, 15000);
  const [textId] = chat.act({ do: 'text', text });
  await until(`the host did not acknowledge the operator's text "${text}"`, async () => {
    await feed();
    return chat.received.find((m) => m.operation === 'ack' && m.id === textId);
  }, 15000);
  return { chat, feed };
}

async function buildDropper(o) {
  const dropper = path.join(o.out, 'xdnd-drop');
  if (!fs.existsSync(dropper)) await run('clang', ['-O2', '-o', dropper, path.join(here, 'xdnd_drop.c'), '-lX11']);
  return dropper;
}

async function dropOnMainWindow(o, dropper, files) {
  await wine([o.desk, 'restore', 'vlnNativeHost']);
  const rect = await waitWindow(o.desk, MAIN_TITLE, '', 10000, 'the restored main window');
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_TITLE]);
  const ids = stdout.trim().split(/\s+/).filter(Boolean);
  if (!ids.length) throw new StepFailed('no X window of the main window');
  const uris = files.map((f) => `file://${f.split('/').map(encodeURIComponent).join('/')}`);
  const [x, y] = [rect.x + Math.round(rect.width / 2), rect.y + Math.round(rect.height / 3)];
  await run(dropper, [ids[ids.length - 1], String(x), String(y), ...uris], { timeout: 30000 });
}

// The server's view of the file act: the host's file.status reports come at
// most once a second, numbered 1, 2, ... without a gap, and the sent file
// ends "completed"; then the server manager cancels a third sending midway,
// a repeat of the command gets the same answer without a second cancel, and
// a cancel of the completed file is answered "completed".
async function managerCancelAct(o, control, lines, dropper, file, completedId, summary) {
  await lines.pull();
  const reports = lines.lines.filter((l) => l.message.type === 'file.status');
  if (!reports.length) throw new StepFailed('no file.status reached the server');
  reports.forEach((l, n) => {
    if (l.message.sequence !== n + 1) throw new StepFailed(`file.status #${n + 1} has sequence ${l.message.sequence}`);
    // Times are the server's arrival times. The host sends them 1000 ms
    // apart at least, so two gaps in a row span 2000 ms as sent; a report
    // that arrived late by d shortens that to 2000 - d, and under load d
    // reaches several hundred ms. Less than 1000 ms is a burst whatever the
    // delays were (the rate over the whole act is checked below).
    if (n >= 2 && l.time - reports[n - 2].time < 1000) {
      throw new StepFailed(`three file.status within ${l.time - reports[n - 2].time} ms`);
    }
  });
  const span = reports.length > 1 ? reports[reports.length - 1].time - reports[0].time : 0;
  if (reports.length > 2 && span / (reports.length - 1) < 950) {
    throw new StepFailed(`${reports.length} file.status in ${span} ms`);
  }
  const ended = reports.find((l) => l.message.transfers.some((x) => x.id === completedId && x.state === 'completed' &&
    x.direction === 'send' && x.transferred === FILE_BYTES && x.confirmed && !x.saved && x.route === 'relay' && x.limitBps === 131072));
  if (!ended) throw new StepFailed('no file.status shows the sent file completed');
  const sessionId = reports[0].message.sessionId;
  const command = (transferId, commandId) => control.session({ type: 'dev.session.send', message:
    { type: 'file.cancel.request', sessionId, transferId, commandId } });
  const answer = async (commandId, after) => (await lines.waitFor('file.cancel.result',
    (m) => m.type === 'file.cancel.result' && m.commandId === commandId, { after, timeoutMs: 10000 })).message.result;

  let mark = lines.last;
  await dropOnMainWindow(o, dropper, [file]);
  const third = await until('the third sending did not get going', async () => {
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.filter((x) => x.name === path.basename(file)).pop();
    return t && t.id !== completedId && t.received >= 65536 && t.state !== 'cancelled' ? t : null;
  }, 30000, 200);
  const commandId = newId();
  await command(third.id, commandId);
  const first = await answer(commandId, mark);
  if (first !== 'cancelled') throw new StepFailed(`manager cancel answered ${first}`);
  const cancelled = await until('the operator was not told of the manager\'s cancel', async () => {
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.find((x) => x.id === third.id);
    return t?.state === 'cancelled' ? t : null;
  }, 10000, 200);
  if (cancelled.cancelReason !== 'manager_cancelled') throw new StepFailed(`file.cancel reason ${cancelled.cancelReason}`);
  mark = lines.last;
  await command(third.id, commandId);
  const repeat = await answer(commandId, mark);
  const other = newId();
  await command(completedId, other);
  const done = await answer(other, mark);
  if (repeat !== 'cancelled' || done !== 'completed') throw new StepFailed(`repeat ${repeat}, completed file ${done}`);
  await until('no file.status shows the manager\'s cancel', async () => {
    await lines.pull();
    return lines.lines.some((l) => l.seq > mark && l.message.type === 'file.status' &&
      l.message.transfers.some((x) => x.id === third.id && x.state === 'cancelled'));
  }, 10000, 300);
  summary.figures.fileStatusReports = lines.lines.filter((l) => l.message.type === 'file.status').length;
}

// The file act: a 3 MiB file dropped on the main window goes to the
// simulated operator over the paced relay; then a second drop of two files
// that the operator cancels midway, which empties the host's queue.
async function fileAct(o, control, lines, summary) {
  const dropper = await buildDropper(o);
  const folder = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, '고객 자료.bin');
  const bytes = randomBytes(FILE_BYTES);
  fs.writeFileSync(file, bytes);
  const sha256 = createHash('sha256').update(bytes).digest('hex');

  await lines.pull();
  const mark = lines.last;
  const dropped = Date.now();
  await dropOnMainWindow(o, dropper, [file]);
  // Host CPU from the end of the drop to the operator's complete.
  const before = hostProcessUsage();
  const sendingFrom = Date.now();
  const done = await until('the operator did not receive the whole file', async () => {
    await lines.pull();  // a little at a time, as the other steps do
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.find((x) => x.name === '고객 자료.bin');
    if (t?.state === 'cancelled' || state.violations.length) {
      throw new StepFailed(`transfer ${t?.state}: ${JSON.stringify(state.violations.slice(0, 3))}`);
    }
    return t?.state === 'complete' ? { state, t } : null;
  }, 120000, 500);
  const after = hostProcessUsage();
  const completedAt = Date.now();
  await lines.pull();
  const framesMeanwhile = lines.lines.filter((l) => l.seq > mark && isRelay('screen', 'screen.frame')(l.message)).length;
  const { state, t } = done;
  if (t.flowVersion !== 1) throw new StepFailed(`offer without flowVersion 1 (${t.flowVersion})`);
  if (t.largestChunk > 16384 || t.largestInFlight > 65536) {
    throw new StepFailed(`chunks of up to ${t.largestChunk} bytes, ${t.largestInFlight} bytes in flight`);
  }
  if (t.size !== FILE_BYTES || t.finishSha256 !== sha256) throw new StepFailed('file.finish digest is not the file\'s');
  await until(`the host did not show "${FILE_DONE}"`, async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_DONE));
  }, 10000, 300);
  summary.pictures.fileSent = await screenshot(path.join(o.out, 'file-sent.png'));
  const seconds = (t.finishedAt - t.offeredAt) / 1000;
  const wireBps = state.rate.averageBps;
  if (wireBps > FILE_RELAY_CEILING * 1.02) throw new StepFailed(`host file bytes at ${wireBps} B/s, above ${FILE_RELAY_CEILING}`);
  const cpuSeconds = before && after ? after.cpuSeconds - before.cpuSeconds : null;
  summary.figures.fileTransfer = {
    bytes: FILE_BYTES,
    seconds: Number(seconds.toFixed(1)),
    fileBytesPerSecond: Math.round(FILE_BYTES / seconds),
    wireBytesPerSecond: wireBps,
    wirePeakBytesPerSecond: state.rate.peakBps,
    ceiling: FILE_RELAY_CEILING,
    wireRatio: Number((wireBps / FILE_RELAY_CEILING).toFixed(3)),
    dropToCompleteSeconds: Number(((completedAt - dropped) / 1000).toFixed(1)),
    hostCpuPercent: cpuSeconds === null ? null : Number((cpuSeconds / ((completedAt - sendingFrom) / 1000) * 100).toFixed(1)),
    screenFramesMeanwhile: framesMeanwhile,
  };

  // The operator cancels the next file midway: the queued second file goes too.
  const second = path.join(folder, 'second.txt');
  fs.writeFileSync(second, 'queued behind the first file\n');
  await control.files({ type: 'dev.files.config', behaviour: { cancelAfterBytes: 65536 } });
  await dropOnMainWindow(o, dropper, [file, second]);
  await until('the host did not drop its queue after the operator\'s cancel', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_CANCELLED) && c.text.includes('전송 대기 0개'));
  }, 30000, 300);
  await control.files({ type: 'dev.files.config', behaviour: { cancelAfterBytes: null } });
  const finalState = await control.files({ type: 'dev.files.state' });
  const offers = finalState.received.filter((p) => p.kind === 'file.offer' && p.route === 'relay').length;
  if (offers !== 2) throw new StepFailed(`${offers} offers: the queued file was offered after the cancel`);
  if (finalState.violations.length) throw new StepFailed(JSON.stringify(finalState.violations.slice(0, 3)));
  await managerCancelAct(o, control, lines, dropper, file, t.id, summary);
  // The customer closes the transfer window (it only hides) and the main
  // window goes back where it was during support.
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);
  await until('the transfer window did not hide', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win && !win.visible;
  }, 10000, 300);
  await lines.pull();
  const f = summary.figures.fileTransfer;
  return { note: `${(FILE_BYTES / 1048576).toFixed(0)} MiB in ${f.seconds} s, ${f.wireBytesPerSecond} B/s on the wire (${f.wireRatio} of ${FILE_RELAY_CEILING}), host CPU ${f.hostCpuPercent} %; the operator's cancel emptied the queue` };
}

// The receiving act: the simulated operator sends files to the customer.
// The host spaces the offers it answers 3 s apart, so each offer waits for that.
async function receiveAct(o, control, lines, summary) {
  const user = process.env.USER || 'root';
  const downloads = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads');
  // A fresh prefix links Downloads to the Unix home: make it a folder of its own.
  if (fs.lstatSync(downloads, { throwIfNoEntry: false })?.isSymbolicLink()) fs.unlinkSync(downloads);
  fs.mkdirSync(downloads, { recursive: true });
  const folder = path.join(downloads, 'VLN Remote Support');
  fs.rmSync(folder, { recursive: true, force: true });
  const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
  let lastOffer = 0;
  const offer = async (request) => {
    const wait = lastOffer + 3200 - Date.now();
    if (wait > 0) await sleep(wait);
    lastOffer = Date.now();
    return (await control.files({ type: 'dev.files.offer', ...request })).id;
  };
  const settled = (id, what) => until(`the host did not answer ${what}`, async () => {
    await lines.pull();
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.outgoing.find((x) => x.id === id);
    return t && ['complete', 'cancelled', 'digest-mismatch'].includes(t.state) ? t : null;
  }, 60000, 300);

  const bytes = randomBytes(RECEIVE_BYTES);
  const base64 = bytes.toString('base64');
  const started = Date.now();
  const first = await offer({ name: 'report.pdf', base64 });
  const firstDone = await settled(first, 'the first report.pdf');
  const seconds = (Date.now() - started) / 1000;
  const second = await offer({ name: 'report.pdf', base64 });
  const secondDone = await settled(second, 'the second report.pdf');
  for (const t of [firstDone, secondDone]) {
    if (t.state !== 'complete') throw new StepFailed(`report.pdf ended ${t.state} (${t.cancelReason ?? ''})`);
  }
  for (const name of ['report.pdf', 'report (1).pdf']) {
    const saved = path.join(folder, name);
    if (!fs.existsSync(saved)) throw new StepFailed(`${name} is not in Downloads\\VLN Remote Support`);
    if (sha(fs.readFileSync(saved)) !== sha(bytes)) throw new StepFailed(`${name} is not the file sent`);
  }

  await until('the transfer window did not list the received files', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes('최근 받은 파일:') && c.text.includes('report (1).pdf') &&
      c.text.includes(RECEIVED_DONE));
  }, 15000, 300);
  summary.pictures.fileReceived = await screenshot(path.join(o.out, 'file-received.png'));
  // Refusals: offers of a name that is no safe file name and of a size over
  // 64 GiB break the message rules and are never answered; a wrong digest
  // at the finish cancels and leaves no partial file.
  const badName = await control.files({ type: 'dev.files.offer', name: 'CON.txt', base64: 'AAAA' });
  const tooBig = await control.files({ type: 'dev.files.offer', name: 'huge.bin', base64: '', size: 68719476737 });
  const broken = await offer({ name: 'broken.bin', base64, misbehave: 'digest' });
  const brokenDone = await settled(broken, 'the file with a wrong digest');
  if (brokenDone.state !== 'cancelled') throw new StepFailed(`the wrong digest ended ${brokenDone.state}`);
  const state = await control.files({ type: 'dev.files.state' });
  for (const [what, id] of [['CON.txt', badName.id], ['64 GiB + 1', tooBig.id]]) {
    const ignored = state.outgoing.find((x) => x.id === id);
    if (ignored.answers.length) throw new StepFailed(`the offer of ${what} was answered: ${ignored.answers[0].kind}`);
  }
  const left = fs.readdirSync(folder).sort();
  if (left.join('|') !== 'report (1).pdf|report.pdf') throw new StepFailed(`the receive folder holds ${left.join(', ')}`);

  // The server heard of both saves.
  await lines.pull();
  const savedReports = new Set(lines.lines.filter((l) => l.message.type === 'file.status')
    .flatMap((l) => l.message.transfers)
    .filter((x) => x.direction === 'receive' && x.state === 'completed' && x.saved === true)
    .map((x) => x.id));
  if (!savedReports.has(first) || !savedReports.has(second)) throw new StepFailed('file.status never reported both saves');
  summary.figures.fileReceive = {
    bytes: RECEIVE_BYTES, seconds: Number(seconds.toFixed(1)), verifying: firstDone.verifying ?? 0,
    savedAs: 'report.pdf, report (1).pdf (SHA-256 equal)',
  };
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);
  return { note: `report.pdf and "report (1).pdf" byte-identical (${RECEIVE_BYTES} B in ${seconds.toFixed(1)} s); CON.txt and 64 GiB + 1 never answered, a wrong digest cancelled, no .vln-* left` };
}

// A flood of the operator's mouse moves on the relay, faster than the
// customer's PC can set the cursor: the host keeps reading its connection
// (its pongs in time, so the server keeps the session), and once the flood
// ends the cursor stands where the last move put it, soon.
const INPUT_FLOOD_PER_SECOND = 10000;
const INPUT_FLOOD_SECONDS = 20;
const INPUT_CAUGHT_UP_MS = 2000;
async function inputFloodAct(control, lines, sessionId, captureToken) {
  const connectionOf = async () => {
    const state = await control.session({ type: 'dev.session.state' });
    return state.requests.find((q) => q.sessionId === sessionId)?.connection;
  };
  const connection = await connectionOf();
  const { sent, last } = await control.session({ type: 'dev.session.flood', perSecond: INPUT_FLOOD_PER_SECOND,
    seconds: INPUT_FLOOD_SECONDS, payload: { kind: 'mouse.move', x: 300, y: 400, expectedDesktop: 'normal', captureToken } });
  const ended = Date.now();
  // Where the X server has the pointer: the last move applied.
  const pointer = async () => {
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    return { x: Number(/X=(\d+)/.exec(stdout)?.[1]), y: Number(/Y=(\d+)/.exec(stdout)?.[1]) };
  };
  let at = null;
  await until(`the cursor did not reach the last move (${last.x},${last.y}) within ${INPUT_CAUGHT_UP_MS} ms of the flood's end`, async () => {
    at = await pointer();
    return at.x === last.x && at.y === last.y;
  }, INPUT_CAUGHT_UP_MS, 50);
  const caughtUpMs = Date.now() - ended;
  if (hostEnded !== null) throw new StepFailed(`the host ended with exit code ${hostEnded}`);
  const now = await connectionOf();
  if (now !== connection) throw new StepFailed(`the session's server connection changed (${connection} -> ${now}) during the flood`);
  const state = await control.session({ type: 'dev.session.state' });
  if (state.requests.find((q) => q.sessionId === sessionId)?.state !== 'started') throw new StepFailed('the session ended during the flood');
  return { note: `${sent} moves in ${INPUT_FLOOD_SECONDS} s; the cursor stood at the last one ${caughtUpMs} ms after the flood's end, on the same connection` };
}

// Many offers at once from the operator: the host takes at most one and
// refuses the rest (busy, or less than 3 s after the last it answered);
// none of that may cost the session or its server connection.
const OFFERS_AT_ONCE = 50;
const OFFERS_WATCH_MS = 20000; // the connection was lost some 7 s after such a burst
async function offersAct(control, lines, sessionId) {
  const connectionOf = async () => {
    const state = await control.session({ type: 'dev.session.state' });
    return state.requests.find((q) => q.sessionId === sessionId)?.connection;
  };
  const connection = await connectionOf();
  await lines.pull();
  const registeredBefore = lines.lines.filter((l) => l.message.type === 'host.register').length;
  const base64 = randomBytes(1024).toString('base64');
  const ids = await Promise.all(Array.from({ length: OFFERS_AT_ONCE }, (_, i) =>
    control.files({ type: 'dev.files.offer', name: `offer-${i + 1}.bin`, base64 }).then((a) => a.id)));
  const answered = () => control.files({ type: 'dev.files.state' }).then((state) =>
    ids.filter((id) => state.outgoing.find((x) => x.id === id)?.answers.length > 0).length);
  await until(`the host did not answer all ${OFFERS_AT_ONCE} offers`, async () => (await answered()) === OFFERS_AT_ONCE, 60000, 300);
  // The session must outlive the burst: the same server connection, no new
  // registration, and frames still reaching the operator.
  const framesAt = async () => {
    const c = await routeCounts(control, lines, sessionId);
    return c.relay.frames + c.udp.frames + c.direct.frames;
  };
  const framesBefore = await framesAt();
  const end = Date.now() + OFFERS_WATCH_MS;
  while (Date.now() < end) {
    if (hostEnded !== null) throw new StepFailed(`the host ended with exit code ${hostEnded}`);
    const now = await connectionOf();
    if (now !== connection) throw new StepFailed(`the session's server connection changed (${connection} -> ${now}) after the offers`);
    await sleep(500);
  }
  await lines.pull();
  const registeredAfter = lines.lines.filter((l) => l.message.type === 'host.register').length;
  if (registeredAfter !== registeredBefore) throw new StepFailed('the host registered again after the offers');
  const state = await control.session({ type: 'dev.session.state' });
  const request = state.requests.find((q) => q.sessionId === sessionId);
  if (!request || request.state !== 'started') throw new StepFailed(`the session is ${request?.state ?? 'gone'} after the offers`);
  const framesAfter = await framesAt();
  if (framesAfter <= framesBefore) throw new StepFailed('no screen frame reached the operator after the offers');
  const files = await control.files({ type: 'dev.files.state' });
  const outcomes = {};
  for (const id of ids) {
    const t = files.outgoing.find((x) => x.id === id);
    const kind = t.answers[0]?.kind ?? 'none';
    outcomes[kind] = (outcomes[kind] ?? 0) + 1;
  }
  return { note: `${OFFERS_AT_ONCE} offers answered (${Object.entries(outcomes).map(([k, n]) => `${n} ${k}`).join(', ')}); the session kept its connection for ${OFFERS_WATCH_MS / 1000} s` };
}

// Frames and picture bytes the operator received so far on each route.
async function routeCounts(control, lines, sessionId) {
  await lines.pull();
  const relayed = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
  const udp = (await control.udp({ type: 'dev.udp.state' })).sessions.find((x) => x.sessionId === sessionId) ?? {};
  const direct = (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  return {
    relay: { frames: relayed.length, bytes: relayed.reduce((a, l) => a + (l.message.payload.jpegBytes ?? 0), 0) },
    udp: { frames: udp.frames ?? 0, bytes: udp.frameBytes ?? 0, incomplete: udp.incomplete ?? 0 },
    direct: { frames: direct.screenFramesAll ?? 0, bytes: direct.jpegBytesAll ?? 0 },
  };
}

// One route's figures over `seconds` of the changing screen: frames per
// second, time per frame, bytes per frame and per second.
async function measureRoute(control, lines, sessionId, route, seconds) {
  const before = (await routeCounts(control, lines, sessionId))[route];
  const start = Date.now();
  // Pulled as they come: a large screen's lines of many seconds in one
  // answer would take the road longer to read than the measurement.
  while (Date.now() - start < seconds * 1000) {
    await lines.pull();
    await sleep(500);
  }
  const after = (await routeCounts(control, lines, sessionId))[route];
  const elapsed = (Date.now() - start) / 1000;
  const frames = after.frames - before.frames;
  const bytes = after.bytes - before.bytes;
  return {
    seconds: Number(elapsed.toFixed(1)), frames,
    framesPerSecond: Number((frames / elapsed).toFixed(2)),
    msPerFrame: frames ? Math.round(elapsed * 1000 / frames) : null,
    bytesPerFrame: frames ? Math.round(bytes / frames) : 0,
    bytesPerSecond: Math.round(bytes / elapsed),
    ...(route === 'udp' ? { incompleteFrames: after.incomplete - before.incomplete } : {}),
  };
}

// The same changing screen over each route in turn: the relay (UDP's
// acknowledgements off), the UDP relay, then the direct path (the operator
// commits the next attempt), and back to the relay.
async function routeBenchmark(control, lines, sessionId, seconds) {
  const counts = () => routeCounts(control, lines, sessionId);
  const flowing = async (route, what) => {
    const at = (await counts())[route].frames;
    await until(what, async () => (await counts())[route].frames >= at + 2, 60000, 250);
  };
  const routes = {};
  await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
  // UDP is left once its acknowledgements are 5 s old.
  for (const end = Date.now() + 6000; Date.now() < end;) {
    await lines.pull();
    await sleep(500);
  }
  await flowing('relay', 'no frames on the relay for the benchmark');
  routes.relay = await measureRoute(control, lines, sessionId, 'relay', seconds);
  await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
  await flowing('udp', 'no frames over UDP for the benchmark');
  routes.udp = await measureRoute(control, lines, sessionId, 'udp', seconds);
  await control.udp({ type: 'dev.udp.config', acks: false, frameReports: false });
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await flowing('direct', 'no frames over the direct path for the benchmark');
  routes.direct = await measureRoute(control, lines, sessionId, 'direct', seconds);
  await relayAgainAct(control, lines, sessionId);
  await control.udp({ type: 'dev.udp.config', acks: true, frameReports: true });
  return routes;
}

// Frames per second on a changing screen, bytes per frame, host CPU and
// memory; then the same screen over each route.
async function benchmark(o, control, lines, sessionId, summary, frame) {
  // A window over most of the screen repaints itself about 30 times a second.
  const painter = spawn('wine', [o.desk, 'animate', '0', '0', String(frame.originalWidth), String(frame.originalHeight)], { stdio: 'ignore' });
  try {
    await measureBenchmark(o, control, lines, sessionId, summary);
  } finally {
    painter.kill('SIGTERM');
  }
  const b = summary.figures.bench;
  return { note: `${b.framesPerSecond} frames/s of ${b.frameSize}, ${b.bytesPerFrame} B per frame` };
}

async function measureBenchmark(o, control, lines, sessionId, summary) {
  const seconds = o.bench;
  await sleep(1500);
  const mark = lines.last;
  const before = hostProcessUsage();
  const xBefore = xServerCpuSeconds();
  const wineBefore = wineServerCpuSeconds();
  const start = Date.now();
  let peak = 0;
  while (Date.now() - start < seconds * 1000) {
    const u = hostProcessUsage();
    if (u) peak = Math.max(peak, u.peakKiB, u.rssKiB);
    await lines.pull();
    await sleep(500);
  }
  const after = hostProcessUsage();
  const xAfter = xServerCpuSeconds();
  const wineAfter = wineServerCpuSeconds();
  const elapsed = (Date.now() - start) / 1000;
  try {
    summary.figures.routes = await routeBenchmark(control, lines, sessionId, seconds);
  } catch (err) {
    summary.figures.routes = { error: err.message };
  }
  await lines.pull();
  const frames = lines.lines.filter((l) => l.seq > mark && l.time <= start + elapsed * 1000 && isRelay('screen', 'screen.frame')(l.message));
  const bytes = frames.map((l) => l.message.payload.jpegBytes ?? 0);
  const span = frames.length > 1 ? (frames[frames.length - 1].time - frames[0].time) / 1000 : seconds;
  summary.figures.bench = {
    seconds,
    frames: frames.length,
    framesPerSecond: Number((Math.max(frames.length - 1, 0) / span).toFixed(2)),
    bytesPerFrame: bytes.length ? Math.round(bytes.reduce((a, b) => a + b, 0) / bytes.length) : 0,
    frameSize: frames.length ? `${frames[0].message.payload.frameWidth}x${frames[0].message.payload.frameHeight}` : '',
    hostCpuPercent: before && after ? Number(((after.cpuSeconds - before.cpuSeconds) / elapsed * 100).toFixed(1)) : null,
    xServerCpuPercent: xBefore !== null && xAfter !== null ? Number(((xAfter - xBefore) / elapsed * 100).toFixed(1)) : null,
    wineServerCpuPercent: wineBefore !== null && wineAfter !== null ? Number(((wineAfter - wineBefore) / elapsed * 100).toFixed(1)) : null,
    hostPeakMemoryMiB: Number((Math.max(peak, after?.peakKiB ?? 0) / 1024).toFixed(1)),
  };
}

function printSummary(summary, out) {
  console.log('\n=== support session summary');
  for (const s of summary.steps) {
    if (s.skipped) console.log(`  skip ${s.name}`);
    else console.log(`  ${s.ok ? 'ok  ' : 'FAIL'} ${s.name}${s.ok ? '' : `: ${s.error}`}`);
  }
  const f = summary.figures;
  if (f.inputApplied) console.log(`  input applied: ${f.inputApplied}`);
  if (f.chatDelivered) console.log(`  chat delivered: ${f.chatDelivered}`);
  printFigures(figureRows(f));
  if (f.fileTransfer) printFigures(fileRows(f.fileTransfer), 'file customer → operator');
  if (f.fileReceive) {
    printFigures([['file', f.fileReceive.bytes, 'B'], ['offer to saved and completed', f.fileReceive.seconds, 's'],
      ['saved as', f.fileReceive.savedAs, '']], 'file operator → customer');
  }
  if (f.directData) {
    const d = f.directData;
    printFigures([['input', d.input, ''], ['chat', d.chat, ''], ['file customer → operator', d.fileBytes, 'B'],
      ['time', d.fileSeconds, 's'], ['file bytes per second', d.fileBytesPerSecond, 'B/s', `${d.ceiling} B/s`],
      ['share of the ceiling', d.fileRatio, ''], ['file operator → customer', d.receivedBytes, 'B'],
      ['offer to complete', d.receivedSeconds, 's']], 'over the direct data channels');
  }
  if (f.direct) {
    printFigures([['frames over the direct data channel', f.direct.framesOverDirect, ''],
      ['"session.started" to the host\'s "ready" on attempt 1', f.direct.startedToReadyMs, 'ms'],
      ['commit to the first direct frame', f.direct.commitToFirstDirectFrameMs, 'ms'],
      ['peer dropped to frames on the relay', f.direct.dropToRelayFrameMs, 'ms'],
      ['peer dropped to direct again (attempt 2)', f.direct.dropToDirectAgainMs, 'ms']], 'direct route (recovery)');
  }
  const l = summary.launcher;
  if (l?.runId) {
    console.log(`  launcher: run ${l.runId} placed ${l.files.length} files (${l.files.join(', ')}), ` +
      `${l.brokerService} ${l.brokerInstalled ? 'installed' : 'missing'}; after support: exit ${l.exitCode}, ` +
      `broker service ${l.serviceRemoved ? 'removed' : 'kept'}, run folder ${l.folderRemoved ? 'removed' : 'kept'}`);
  }
  if (f.bench) printFigures(benchRows(f.bench), `benchmark, ${f.bench.seconds} s on a changing ${f.bench.frameSize} screen`);
  for (const [route, r] of Object.entries(f.routes ?? {})) {
    if (route === 'error') console.log(`  route benchmark: ${r}`);
    else printFigures([['frames per second', r.framesPerSecond, ''], ['time per frame', r.msPerFrame, 'ms'], ['bytes per frame', r.bytesPerFrame, 'B'],
      ['bytes per second', r.bytesPerSecond, 'B/s'], ['frames lost in reassembly', r.incompleteFrames, '']], `screen frames over ${route}, ${r.seconds} s`);
  }
  for (const [k, v] of Object.entries(summary.pictures)) console.log(`  picture ${k}: ${v}`);
  console.log(`  details: ${path.join(out, 'summary.json')}`);
}

// The summary's figures as [what, measured, unit, target] rows.
const figureRows = (f) => [
  ["customer's OK click to the first frame", f.confirmToFirstFrameMs, 'ms'],
  ['"session.started" to the first frame', f.startedToFirstFrameMs, 'ms', '500 ms'],
  ['frames received', f.framesReceived, ''],
  ['bytes per frame', f.bytesPerFrame, 'B'],
  ['host memory before support', f.hostMemoryBeforeSessionMiB, 'MiB'],
  ['a Wine program with one window', f.wineWindowProgramMiB, 'MiB'],
  ['host peak memory during the session', f.hostPeakMemoryMiB, 'MiB', '150 MB'],
];

const fileRows = (t) => [
  ['file', (t.bytes / 1048576).toFixed(0), 'MiB'],
  ['time', t.seconds, 's'],
  ['file bytes per second', t.fileBytesPerSecond, 'B/s'],
  ['relay bytes per second', t.wireBytesPerSecond, 'B/s', `${t.ceiling} B/s`],
  ['share of the ceiling', t.wireRatio, ''],
  ['host CPU', t.hostCpuPercent, '% of a core'],
];

const benchRows = (b) => [
  ['frames per second', b.framesPerSecond, '', '10'],
  ['bytes per frame', b.bytesPerFrame, 'B'],
  ['host CPU', b.hostCpuPercent, '% of a core'],
  ['X server CPU', b.xServerCpuPercent, '% of a core'],
  ['Wine server CPU', b.wineServerCpuPercent, '% of a core'],
  ['host peak memory', b.hostPeakMemoryMiB, 'MiB', '150 MB'],
];

// Rows whose figure is missing (a step that did not run) are left out.
function printFigures(rows, title = 'figures') {
  const table = [[title, 'measured', 'target'], ...rows
    .filter(([, value]) => value !== undefined && value !== null)
    .map(([what, value, unit, target = '']) => [what, `${value}${unit ? ` ${unit}` : ''}`, target])];
  if (table.length < 2) return;
  const widths = [0, 1].map((c) => Math.max(...table.map((r) => r[c].length)));
  for (const [what, measured, target] of table) {
    console.log(`  ${what.padEnd(widths[0])}  ${measured.padStart(widths[1])}  ${target}`.trimEnd());
  }
}

// The host's Wine process keeps the pipes of its starter open after the
// starter ends; the caller's Wine session clean-up ends it, so leave now.

// The folder act: a second support session that offers folders and not the
// file relay, on the direct route. The customer drops a three-level tree of
// 20 files with Hangul names on the main window and the operator receives
// it; the operator sends one back, which lands in Downloads\VLN Remote
// Support under the next free name. Each file is compared by SHA-256 with
// the one sent.
async function folderAct(o, control, lines, summary) {
  const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
  await control.session({ type: 'dev.session.config', autoAccept: false, directTransport: true,
    started: { folderTransferVersion: 1, fileStatusVersion: 1, directRetryVersion: 1, directAttempt: 1,
      directAttemptNonce: randomBytes(16).toString('hex') } });
  await control.direct({ type: 'dev.direct.config', enabled: true, behaviour: { commit: false } });
  await lines.pull();
  const mark = lines.last;
  const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 15000, 'the operator card');
  await clickAt(...centre(card));
  const ok = await until('the request prompt did not appear', async () =>
    (await findWindow(o.desk, REQUEST_BOX, '확인')) ?? (await findWindow(o.desk, REQUEST_BOX, 'OK')), 10000, 200);
  await clickAt(...centre(ok));
  await lines.waitFor('host.request', (m) => m.type === 'host.request', { after: mark });
  const { sessionId } = await control.session({ type: 'dev.session.accept' });
  await lines.waitFor('session.accept', (m) => m.type === 'session.accept' && m.sessionId === sessionId, { after: mark });
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  await until('the host was never ready on the direct path', async () => (await state()).retries.includes('ready1'), 30000, 200);
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await until('no frame arrived over the data channel', async () => (await state()).screenMessagesAll >= 1, 15000, 50);
  const folderState = async () => (await control.direct({ type: 'dev.direct.folder.state', sessionId })).state;

  // The customer's folder, dropped on the main window.
  const dropper = path.join(o.out, 'xdnd-drop');
  if (!fs.existsSync(dropper)) await run('clang', ['-O2', '-o', dropper, path.join(here, 'xdnd_drop.c'), '-lX11']);
  const base = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e-folder');
  fs.rmSync(base, { recursive: true, force: true });
  const root = path.join(base, '고객 폴더');
  // Three levels, 20 files (one of them empty), Hangul names.
  const tree = [{ path: '사진', directory: true }, { path: '사진/깊은 곳', directory: true },
    { path: '사진/깊은 곳/더 깊은 곳', directory: true }, { path: '문서', directory: true }];
  const fileNames = ['여름 바다.jpg', '메모.txt', '보고서 초안.docx', '목록.csv', '그림.png'];
  const fileFolders = ['', '사진', '사진/깊은 곳', '사진/깊은 곳/더 깊은 곳'];
  for (let i = 0; i < 20; i++) {
    const dir = fileFolders[i % fileFolders.length];
    const name = `${i + 1} ${fileNames[i % fileNames.length]}`;
    tree.push({ path: dir ? `${dir}/${name}` : name, bytes: i === 7 ? Buffer.alloc(0) : randomBytes(2000 + i * 9000) });
  }
  for (const e of tree) {
    const full = path.join(root, ...e.path.split('/'));
    if (e.directory) fs.mkdirSync(full, { recursive: true });
    else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, e.bytes);
    }
  }
  const bytesOf = (entries) => entries.reduce((n, e) => n + (e.bytes?.length ?? 0), 0);
  const outStarted = Date.now();
  await dropOnMainWindow(o, dropper, [root]);
  const fromHost = await until('the operator did not receive the customer\'s folder', async () => {
    await lines.pull();
    const st = await folderState();
    if (st.violations.length || ['refused', 'cancelled'].includes(st.incoming?.state)) {
      throw new StepFailed(`folder ${st.incoming?.state}: ${JSON.stringify(st.violations.slice(0, 3))}`);
    }
    return st.incoming?.state === 'complete' ? st.incoming : null;
  }, 120000, 300);
  const outMs = Date.now() - outStarted;
  if (fromHost.name !== '고객 폴더') throw new StepFailed(`the folder came as "${fromHost.name}"`);
  // The host walks each folder in the order its file system lists it: each
  // file is matched by its path.
  const byPath = new Map(fromHost.entries.map((e, i) => [e.path, i]));
  for (const e of tree.filter((x) => !x.directory)) {
    const got = fromHost.files.find((f) => f.entry === byPath.get(e.path));
    if (!got || got.sha256 !== sha(e.bytes)) throw new StepFailed(`${e.path} did not arrive as it is`);
  }
  if (fromHost.entries.length !== tree.length) throw new StepFailed(`${fromHost.entries.length} entries, not ${tree.length}`);

  // The operator's folder to the customer.
  const user = process.env.USER || 'root';
  const receive = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads', 'VLN Remote Support');
  const sent = [
    { path: '설명서', directory: true }, { path: '설명서/설치 안내.txt', bytes: Buffer.from('설치 순서\n1. 실행\n') },
    { path: '설명서/그림', directory: true }, { path: '설명서/그림/화면.png', bytes: randomBytes(120000) },
    { path: 'tool.bin', bytes: randomBytes(40000) },
  ];
  // "상담 자료" and "상담 자료 (1)" are taken: the folder lands under the
  // next free name.
  for (const taken of ['상담 자료', '상담 자료 (1)', '상담 자료 (2)']) fs.rmSync(path.join(receive, taken), { recursive: true, force: true });
  fs.mkdirSync(path.join(receive, '상담 자료'), { recursive: true });
  fs.mkdirSync(path.join(receive, '상담 자료 (1)'), { recursive: true });
  const landed = '상담 자료 (2)';
  const inStarted = Date.now();
  await control.direct({ type: 'dev.direct.folder.send', sessionId, root: '상담 자료',
    entries: sent.map((e) => ({ path: e.path, directory: !!e.directory, base64: e.bytes?.toString('base64') })) });
  const toHost = await until('the host did not complete the operator\'s folder', async () => {
    await lines.pull();
    const st = await folderState();
    if (st.outgoing?.state === 'cancelled') throw new StepFailed(`the host cancelled the folder (${st.outgoing.reason})`);
    return st.outgoing?.state === 'complete' ? st.outgoing : null;
  }, 120000, 300);
  const inMs = Date.now() - inStarted;
  for (const e of sent) {
    const full = path.join(receive, landed, ...e.path.split('/'));
    if (e.directory ? !fs.statSync(full, { throwIfNoEntry: false })?.isDirectory()
                    : !fs.existsSync(full) || sha(fs.readFileSync(full)) !== sha(e.bytes)) {
      throw new StepFailed(`${e.path} is not in Downloads\\VLN Remote Support\\${landed} as sent`);
    }
  }
  for (const taken of ['상담 자료', '상담 자료 (1)']) {
    if (fs.readdirSync(path.join(receive, taken)).length) throw new StepFailed(`the taken folder "${taken}" was written into`);
  }
  await until('the transfer window did not show the received folder', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes('폴더 수신을 완료했습니다.'));
  }, 10000, 300);
  summary.pictures.folderReceived = await screenshot(path.join(o.out, 'folder-received.png'));
  summary.figures.folders = {
    toOperator: { entries: tree.length, bytes: bytesOf(tree), ms: outMs },
    toCustomer: { entries: sent.length, bytes: bytesOf(sent), ms: inMs, finishes: toHost.finishes },
  };

  // The second session ends; the host goes back to the operator list.
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']).catch(() => {});
  const ended = lines.last;
  await control.session({ type: 'dev.session.end' });
  await lines.waitFor('a new operator list request', (m) => m.type === 'host.operators.list', { after: ended, timeoutMs: 30000 });
  const f = summary.figures.folders;
  return { note: `to the operator ${f.toOperator.entries} entries, ${f.toOperator.bytes} bytes in ${f.toOperator.ms} ms; ` +
    `to the customer ${f.toCustomer.entries} entries, ${f.toCustomer.bytes} bytes in ${f.toCustomer.ms} ms` };
}
main().then(() => process.exit(process.exitCode ?? 0), (err) => {
  console.error(`session-road: ${err.message}`);
  process.exit(2);
});
