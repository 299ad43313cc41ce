#!/usr/bin/env node
// The development support server: the server side of the host's line
// protocol on loopback (TLS 1.3, one JSON text per line), the HTTPS JSON API
// of the grades, the CRL of its test PKI over HTTP, and STUN on the line
// protocol's port number over UDP (127.0.0.1 and ::1).
//
// Prints "crl <port>", "api <port>" and then "listening <port>" (the line
// protocol's port) on standard output once everything accepts connections;
// stops on SIGTERM or SIGINT.
import { once } from 'node:events';
import { parseOptions } from './options.mjs';
import { setQuiet, log } from './log.mjs';
import { ensurePki } from './pki.mjs';
import { createCrlServer } from './crl.mjs';
import { createApiServer } from './api.mjs';
import { createLineServer } from './line-server.mjs';
import { Router } from './router.mjs';
import { loadRoster } from './roster.mjs';
import { modules } from './handlers/index.mjs';
import { startUdp } from './udp.mjs';
import { udpRelay } from './udp-relay.mjs';

async function listen(server, port, host) {
  server.listen(port, host);
  await once(server, 'listening');
  return server.address().port;
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  setQuiet(options.quiet);
  const context = {
    roster: loadRoster(options.operators),
    devices: new Map(), // deviceId -> {secretDigest, supportId}
    hosts: new Map(), // deviceId -> the registered Session
    updatesDir: options.updates, // release folder of the update endpoint, or ''
    publishedDir: options.published, // the sibling's published manifest, or ''
  };

  // The CRL server comes first: its port goes into the certificates.
  let pki = null;
  const crlServer = createCrlServer(() => pki);
  const crlPort = await listen(crlServer, options.crlPort, options.host);
  const crlHost = options.host.includes(':') ? `[${options.host}]` : options.host;
  pki = ensurePki(options.pki, crlHost, crlPort);

  const router = new Router();
  for (const m of modules) m.register(router);
  const lineServer = createLineServer({
    pki,
    router,
    context,
    onClose(session) {
      const id = session.state.deviceId;
      if (id && context.hosts.get(id) === session) context.hosts.delete(id);
    },
  });
  const apiServer = createApiServer({ pki, context });
  const apiPort = await listen(apiServer, options.apiPort, options.host);
  const port = await listen(lineServer, options.port, options.host);
  // STUN for the direct path's ICE and the UDP screen relay, on the line
  // protocol's port number.
  const udpSockets = await startUdp(port, {
    onRelay: (msg, rinfo, socket) => udpRelay(context).onDatagram(msg, rinfo, socket),
  });

  process.stdout.write(`crl ${crlPort}\napi ${apiPort}\nlistening ${port}\n`);
  log(`pki ${pki.dir}`);

  const stop = () => {
    log('stopping');
    for (const s of [lineServer, apiServer, crlServer]) {
      s.close();
      s.closeAllConnections?.();
    }
    for (const u of udpSockets) u.close();
    for (const session of context.hosts.values()) session.socket.destroy();
    // Open TLS sockets of the line server are not tracked by close().
    setTimeout(() => process.exit(0), 200).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((err) => {
  process.stderr.write(`devserver: ${err.message}\n`);
  process.exit(1);
});
