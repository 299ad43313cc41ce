// The road's view of the programs under Wine as Linux processes: the
// host's CPU and memory (and the X and Wine servers' CPU), found through
// /proc, and the stacks of a host that hangs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

// CPU seconds and resident memory of the first process whose command line
// (arguments, pid) `matches`, or null.
export function findProcessUsage(matches) {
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
export function inThisPrefix(pid) {
  const prefix = process.env.WINEPREFIX ?? '';
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${prefix}`);
}

// A Wine process of this prefix by its program's file name (the host's by
// default): Wine names the Windows program first.
export function processUsage(program = 'VLN-Host.exe') {
  const name = program.toLowerCase();
  return findProcessUsage(([first], pid) => {
    const lower = first.toLowerCase();
    return (lower.endsWith(`\\${name}`) || lower.endsWith(`/${name}`)) && inThisPrefix(pid);
  });
}
export const hostProcessUsage = () => processUsage();

// CPU seconds of the X server behind DISPLAY and of the prefix's Wine server
// (every capture and every paint of the changing window goes through both).
export function xServerCpuSeconds() {
  const display = process.env.DISPLAY ?? '';
  return findProcessUsage((args) => /(^|\/)(Xvfb|Xorg)$/.test(args[0]) && args.includes(display))?.cpuSeconds ?? null;
}

export function wineServerCpuSeconds() {
  return findProcessUsage((args, pid) => /(^|\/)wineserver(64)?$/.test(args[0]) && inThisPrefix(pid))?.cpuSeconds ?? null;
}
export const mib = (kib) => Number((kib / 1024).toFixed(1));

// Every thread's stack of a host that hangs, through winedbg (which then
// lets it go), into FILE; returns FILE, or '' when there was no host.
export async function dumpHostThreads(file) {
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
