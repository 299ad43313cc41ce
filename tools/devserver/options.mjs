// Command line of the development support server.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

const defaults = {
  host: '127.0.0.1',
  port: 38444, // the line protocol (TLS 1.3)
  apiPort: 38443, // the HTTPS JSON API (grades)
  crlPort: 38480, // the CRL over plain HTTP
  pki: path.join(repoRoot, 'build', 'devserver', 'pki'),
  operators: '', // JSON file with {"maxSessions", "maxOperators", "operators": [...]}
  updates: '', // release folder of the update endpoint (update/sign_manifests.py release)
  published: '', // folder of the sibling's published manifest (files/official_test_data.py published)
  quiet: false,
};

const usage = `usage: node tools/devserver/server.mjs [options]
  --host ADDR        loopback address to listen on (default 127.0.0.1)
  --port N           line protocol over TLS 1.3 (default 38444; 0 = any free port)
  --api-port N       HTTPS JSON API (default 38443; 0 = any)
  --crl-port N       CRL over HTTP (default 38480; 0 = any)
  --pki DIR          test PKI folder, made with make-test-pki.sh when missing
                     or when its CRL address does not match (default build/devserver/pki)
  --operators FILE   operator roster (JSON) instead of the built-in one
  --updates DIR      release folder the update endpoint serves (manifest-<role>.json,
                     files/<sha256>.exe); without it every manifest is 404
  --published DIR    the sibling product's published manifest (manifest.json,
                     wrong-signature.json); without it that manifest is 404
  --quiet            no log lines on standard error`;

function portValue(name, text) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${name}: not a port: ${text}`);
  return n;
}

export function parseOptions(argv) {
  const options = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--host': options.host = value(); break;
      case '--port': options.port = portValue(arg, value()); break;
      case '--api-port': options.apiPort = portValue(arg, value()); break;
      case '--crl-port': options.crlPort = portValue(arg, value()); break;
      case '--pki': options.pki = path.resolve(value()); break;
      case '--operators': options.operators = path.resolve(value()); break;
      case '--updates': options.updates = path.resolve(value()); break;
      case '--published': options.published = path.resolve(value()); break;
      case '--quiet': options.quiet = true; break;
      case '--help': case '-h': console.log(usage); process.exit(0); break;
      default: throw new Error(`unknown option ${arg}\n${usage}`);
    }
  }
  // Only loopback: the development server is never reachable from elsewhere.
  if (!['127.0.0.1', '::1', 'localhost'].includes(options.host)) {
    throw new Error(`--host must be a loopback address, not ${options.host}`);
  }
  return options;
}
