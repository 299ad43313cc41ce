// The update endpoint of the service: signed manifests and program files from
// a release folder (made by update/sign_manifests.py release), and a few
// answers the update engine's HTTP tests need (a redirect, a body of a given
// size, a body that trickles in).
import fs from 'node:fs';
import path from 'node:path';
import { log } from './log.mjs';

export const UPDATES_PREFIX = '/api/program-updates/v1/';
const ROLE = /^(host|viewer|server|manager|collector)$/;
const FILE = /^[0-9a-f]{64}\.exe$/;
// The trickle: one byte every 200 ms, for at most 20 s.
const TRICKLE_INTERVAL_MS = 200;
const TRICKLE_BYTES = 100;
const MAX_TEST_BYTES = 1 << 20;

function notFound(res) {
  const text = JSON.stringify({ error: 'not_found' });
  res.writeHead(404, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sendFile(res, file, type) {
  fs.readFile(file, (err, data) => {
    if (err) return notFound(res);
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': data.length, 'Cache-Control': 'no-store' });
    res.end(data);
  });
}

// A 200 answer of `bytes` bytes announced in its Content-Length, sent one
// byte every `intervalMs`.
export function trickle(res, bytes, intervalMs, fill) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes });
  let sent = 0;
  const timer = setInterval(() => {
    if (res.destroyed || sent >= bytes) {
      clearInterval(timer);
      if (!res.destroyed) res.end();
      return;
    }
    res.write(fill);
    sent += 1;
  }, intervalMs);
  res.on('close', () => clearInterval(timer));
}

// True when the request was for the update endpoint (and has been answered).
export function serveUpdates(req, res, releaseDir) {
  const url = new URL(req.url, 'https://localhost');
  if (!url.pathname.startsWith(UPDATES_PREFIX)) return false;
  const rest = url.pathname.slice(UPDATES_PREFIX.length);
  log(`update ${req.method} ${url.pathname}`);
  if (req.method !== 'GET') {
    res.writeHead(405);
    res.end();
    return true;
  }
  const [kind, name, extra] = rest.split('/');
  if (kind === 'manifest' && ROLE.test(name || '') && extra === undefined && releaseDir) {
    sendFile(res, path.join(releaseDir, `manifest-${name}.json`), 'application/json; charset=utf-8');
  } else if (kind === 'files' && FILE.test(name || '') && extra === undefined && releaseDir) {
    sendFile(res, path.join(releaseDir, 'files', name), 'application/octet-stream');
  } else if (kind === 'test' && name === 'redirect') {
    res.writeHead(302, { Location: `${UPDATES_PREFIX}manifest/host`, 'Content-Length': 0 });
    res.end();
  } else if (kind === 'test' && name === 'bytes' && /^[0-9]+$/.test(extra || '') && Number(extra) <= MAX_TEST_BYTES) {
    const body = Buffer.alloc(Number(extra), 0x78);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.end(body);
  } else if (kind === 'test' && name === 'trickle') {
    trickle(res, TRICKLE_BYTES, TRICKLE_INTERVAL_MS, 'x');
  } else {
    notFound(res);
  }
  return true;
}
