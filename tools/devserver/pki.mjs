// The test PKI: made by make-test-pki.sh with the CRL address this server
// serves, reused while that address stays the same.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { log } from './log.mjs';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'make-test-pki.sh');
const needed = ['ca.pem', 'server.pem', 'server.key', 'crl.der', 'crl-url.txt'];

function read(dir, name) {
  return fs.readFileSync(path.join(dir, name));
}

// Returns {dir, crlUrl, crlPath, ca, cert, key, crl} for a CRL server on crlPort.
export function ensurePki(dir, crlHost, crlPort) {
  const prefix = `http://${crlHost}:${crlPort}/crl/`;
  let crlUrl = '';
  if (needed.every((n) => fs.existsSync(path.join(dir, n)))) {
    crlUrl = read(dir, 'crl-url.txt').toString().trim();
  }
  if (!crlUrl.startsWith(prefix)) {
    // A new name per PKI: Windows caches CRLs by address.
    crlUrl = `${prefix}${randomBytes(8).toString('hex')}.crl`;
    log(`making the test PKI in ${dir}`);
    execFileSync('bash', [script, dir, crlUrl], { stdio: ['ignore', 'ignore', 'inherit'] });
    fs.writeFileSync(path.join(dir, 'crl-url.txt'), `${crlUrl}\n`);
  }
  return {
    dir,
    crlUrl,
    crlPath: new URL(crlUrl).pathname,
    ca: read(dir, 'ca.pem'),
    cert: read(dir, 'server.pem'),
    key: read(dir, 'server.key'),
    crl: read(dir, 'crl.der'),
  };
}
