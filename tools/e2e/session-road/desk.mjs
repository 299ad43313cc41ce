// The customer's side of the session road: Wine programs (the desk, which
// finds, closes and restores windows and reports what reached its own),
// xdotool's clicks and typing, pictures of the X screen, and drops of
// files on the host's main window.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { StepFailed, sleep, until } from '../road-waits.mjs';
import { MAIN_TITLE } from './fixtures.mjs';

export const run = promisify(execFile);
const e2e = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

export async function wine(args, { timeoutMs = 30000 } = {}) {
  const { stdout } = await run('wine', args, { timeout: timeoutMs, encoding: 'utf8' });
  return stdout;
}

// Screen rectangle of a window (and a child by its text), or null.
export async function findWindow(desk, title, child = '') {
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
export async function windowsOf(desk, className) {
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

export async function waitWindow(desk, title, child, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const r = await findWindow(desk, title, child);
    if (r && r.width > 0) return r;
    if (Date.now() > end) throw new StepFailed(`${what} did not appear`);
    await sleep(250);
  }
}

// The press once the X server reports the pointer at the point.
export async function clickAt(x, y) {
  await run('xdotool', ['mousemove', String(x), String(y)]);
  await until(`the pointer did not reach ${x},${y}`, async () => {
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    return stdout.includes(`X=${x}\n`) && stdout.includes(`Y=${y}\n`);
  }, 5000, 50);
  await run('xdotool', ['click', '1']);
}

export const centre = (r) => [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];

export async function screenshot(file) {
  await run('import', ['-window', 'root', file]);
  return file;
}

// A frame's picture as a PNG file of its own.
export async function savePicture(payload, file) {
  const raw = path.join(path.dirname(file), `${path.basename(file, '.png')}.${payload.encoding === 'png' ? 'src.png' : 'jpg'}`);
  fs.writeFileSync(raw, Buffer.from(payload.jpegBase64, 'base64'));
  await run('ffmpeg', ['-v', 'error', '-y', '-i', raw, file]);
  fs.rmSync(raw);
  return file;
}

export function readReport(file) {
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
export function keysOf(text) {
  return [...text].map((ch) => {
    if (ch >= 'a' && ch <= 'z') return ch.toUpperCase().charCodeAt(0);
    if (ch >= '0' && ch <= '9') return ch.charCodeAt(0);
    if (ch === ' ') return 0x20;
    throw new Error(`no key for ${ch}`);
  });
}

// A real drop (XDND through Wine's X11 driver, so the main window gets
// WM_DROPFILES) of the files at these Unix paths onto the host's main window:
// the dropper is built once into the road's folder.
export async function buildDropper(o) {
  const dropper = path.join(o.out, 'xdnd-drop');
  if (!fs.existsSync(dropper)) await run('clang', ['-O2', '-o', dropper, path.join(e2e, 'xdnd_drop.c'), '-lX11']);
  return dropper;
}

export async function dropOnMainWindow(o, dropper, files) {
  await wine([o.desk, 'restore', 'vlnNativeHost']);
  const rect = await waitWindow(o.desk, MAIN_TITLE, '', 10000, 'the restored main window');
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', MAIN_TITLE]);
  const ids = stdout.trim().split(/\s+/).filter(Boolean);
  if (!ids.length) throw new StepFailed('no X window of the main window');
  const uris = files.map((f) => `file://${f.split('/').map(encodeURIComponent).join('/')}`);
  const [x, y] = [rect.x + Math.round(rect.width / 2), rect.y + Math.round(rect.height / 3)];
  await run(dropper, [ids[ids.length - 1], String(x), String(y), ...uris], { timeout: 30000 });
}
