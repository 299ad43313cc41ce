// HTTPS server for the tests of the HTTPS JSON client: each path answers in
// one of the ways the client must accept or refuse. TLS 1.2 and 1.3, the test
// PKI's localhost certificate. Prints "listening <port>"; stops on SIGTERM.
//   node https_scenarios.mjs --pki DIR
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const pkiIndex = process.argv.indexOf('--pki');
if (pkiIndex < 0) throw new Error('usage: https_scenarios.mjs --pki DIR');
const pki = process.argv[pkiIndex + 1];
let targetHits = 0;
const hanging = new Set();

function json(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

const server = https.createServer({
  key: fs.readFileSync(path.join(pki, 'server.key')),
  cert: fs.readFileSync(path.join(pki, 'server.pem')),
  minVersion: 'TLSv1.2',
}, (req, res) => {
  const url = new URL(req.url, 'https://localhost');
  const q = (name) => url.searchParams.get(name);
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    switch (url.pathname) {
      case '/echo':
        return json(res, 200, { method: req.method, headers: req.headers, body });
      case '/type': {
        const text = '{"ok":true}';
        const headers = { 'Content-Length': text.length };
        if (q('value') !== null) headers['Content-Type'] = q('value');
        res.writeHead(200, headers);
        return res.end(text);
      }
      case '/status':
        return json(res, Number(q('code')), { status: Number(q('code')) });
      case '/redirect':
        return json(res, 302, { moved: true }, { Location: '/target' });
      case '/target':
        targetHits += 1;
        return json(res, 200, { target: true });
      case '/hits':
        return json(res, 200, { target: targetHits });
      case '/size': {
        // A JSON string of exactly n bytes.
        const n = Number(q('n'));
        return json(res, 200, `"${'x'.repeat(n - 2)}"`);
      }
      case '/cookies': {
        const n = Number(q('n'));
        const cookies = Array.from({ length: n }, (_, i) => `c${i}=v${i}; Path=/; Secure; HttpOnly`);
        return json(res, 200, { cookies: n }, { 'Set-Cookie': cookies });
      }
      case '/hang':
        // Never answers; the socket is destroyed at shut-down.
        hanging.add(res);
        return undefined;
      default:
        return json(res, 404, { error: 'not_found' });
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.on('SIGTERM', () => {
  for (const res of hanging) res.socket?.destroy();
  server.close();
  server.closeAllConnections();
  setTimeout(() => process.exit(0), 100).unref();
});
