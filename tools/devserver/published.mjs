// The sibling product's published program manifest, as its update server
// serves it to the official-origin check of received programs, and the
// faults that check must survive. The manifest comes from the folder given
// with --published (made by files/official_test_data.py published):
//   GET /api/program-updates/v1/manifest/orbit-aid      manifest.json (404 without it)
//   GET /api/program-updates/v1/test/published/MODE     one answer per MODE below
//   GET /api/program-updates/v1/test/published-requests {"requests":N}: manifest requests so far
import fs from 'node:fs';
import path from 'node:path';
import { log } from './log.mjs';
import { trickle } from './updates.mjs';

export const PUBLISHED_PATH = '/api/program-updates/v1/manifest/orbit-aid';
const MODE_PREFIX = '/api/program-updates/v1/test/published/';
const COUNT_PATH = '/api/program-updates/v1/test/published-requests';
const LIMIT = 16384;
// The trickle stays under the client's 500 ms receive time-out, so only its
// 3000 ms deadline ends it.
const TRICKLE_INTERVAL_MS = 400;
const TRICKLE_BYTES = 25;

let requests = 0;

function readManifest(dir, name) {
  if (!dir) return null;
  try {
    return fs.readFileSync(path.join(dir, name));
  } catch {
    return null;
  }
}

function send(res, status, body, { length = true } = {}) {
  const headers = { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' };
  if (length) headers['Content-Length'] = body.length;
  res.writeHead(status, headers);
  res.end(body);
}

const modes = {
  // The manifest without Content-Length (chunked).
  'no-length': (res, dir) => {
    const body = readManifest(dir, 'manifest.json');
    return body ? send(res, 200, body, { length: false }) : send(res, 404, Buffer.from('{}'));
  },
  'wrong-signature': (res, dir) => {
    const body = readManifest(dir, 'wrong-signature.json');
    return body ? send(res, 200, body) : send(res, 404, Buffer.from('{}'));
  },
  limit: (res) => send(res, 200, Buffer.alloc(LIMIT, 0x20), { length: false }),
  'over-limit': (res) => send(res, 200, Buffer.alloc(LIMIT + 1, 0x20), { length: false }),
  'large-length': (res) => {
    res.writeHead(200, { 'Content-Length': 20000 });
    res.end(Buffer.alloc(20000, 0x20));
  },
  // Content-Length 100 and 99 bytes, then the connection ends.
  short: (res) => {
    res.writeHead(200, { 'Content-Length': 100 });
    res.write(Buffer.alloc(99, 0x20));
    setTimeout(() => res.destroy(), 50);
  },
  empty: (res) => send(res, 200, Buffer.alloc(0)),
  'not-found': (res) => send(res, 404, Buffer.from('{"error":"not_found"}')),
  redirect: (res) => {
    res.writeHead(302, { Location: PUBLISHED_PATH, 'Content-Length': 0 });
    res.end();
  },
  trickle: (res) => trickle(res, TRICKLE_BYTES, TRICKLE_INTERVAL_MS, ' '),
};

// True when the request was for the published manifest (and has been answered).
export function servePublished(req, res, dir) {
  const url = new URL(req.url, 'https://localhost');
  const isManifest = url.pathname === PUBLISHED_PATH;
  const mode = url.pathname.startsWith(MODE_PREFIX) ? url.pathname.slice(MODE_PREFIX.length) : null;
  if (!isManifest && mode === null && url.pathname !== COUNT_PATH) return false;
  if (req.method !== 'GET') {
    res.writeHead(405, { 'Content-Length': 0 });
    res.end();
    return true;
  }
  if (url.pathname === COUNT_PATH) {
    send(res, 200, Buffer.from(JSON.stringify({ requests })));
    return true;
  }
  requests += 1;
  log(`published ${url.pathname} (${requests})`);
  if (isManifest) {
    const body = readManifest(dir, 'manifest.json');
    if (body) send(res, 200, body);
    else send(res, 404, Buffer.from('{"error":"not_found"}'));
  } else if (Object.hasOwn(modes, mode)) {
    modes[mode](res, dir);
  } else {
    send(res, 404, Buffer.from('{"error":"not_found"}'));
  }
  return true;
}
