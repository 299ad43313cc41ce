#!/usr/bin/env node
// A loopback peer for the chat tests that need no support session: the
// server's line protocol (TLS 1.3, one JSON text per line) with one
// simulated operator chat per connection, scripted by the test over that
// same connection.
//
//   node tools/devserver/operator/chat-peer.mjs --pki DIR [--port 0] [--quiet]
//
// Prints "listening <port>". Messages from the test:
//   {"type":"dev.chat.start","requestId","sessionId","behaviour"?}
//   {"type":"dev.chat.act", ...one ChatOperator step}
//   {"type":"relay","channel":"control","sessionId","payload"} (the host's chat)
// and to it, besides the operator's relayed payloads:
//   {"type":"dev.chat.started"}, {"type":"dev.chat.acted","ids":[...]},
//   {"type":"dev.chat.seen", operation, id, text, valid} for every host chat payload.
import { once } from 'node:events';
import path from 'node:path';
import { ensurePki } from '../pki.mjs';
import { createLineServer } from '../line-server.mjs';
import { Router } from '../router.mjs';
import { log, setQuiet } from '../log.mjs';
import { ChatOperator } from './chat.mjs';

function parse(argv) {
  const o = { port: 0, pki: '', quiet: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') o.port = Number(argv[++i]);
    else if (a === '--pki') o.pki = path.resolve(argv[++i]);
    else if (a === '--quiet') o.quiet = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.pki) throw new Error('--pki DIR is needed');
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) throw new Error('bad --port');
  return o;
}

function register(router) {
  router.on('dev.chat.start', (session, m) => {
    session.state.chat?.close();
    session.state.chat = new ChatOperator({
      requestId: m.requestId,
      sessionId: m.sessionId,
      behaviour: m.behaviour ?? {},
      send: (payload) => session.send({ type: 'relay', channel: 'control', sessionId: m.sessionId, payload }),
      onEvent: ({ event, ...rest }) => session.send({ type: `dev.chat.${event}`, ...rest }),
    });
    session.send({ type: 'dev.chat.started' });
  }, { beforeRegistration: true });

  router.on('dev.chat.act', (session, m) => {
    const chat = session.state.chat;
    if (!chat) return session.fail('dev.chat.act', 'NO_CHAT', 'dev.chat.start first');
    const { type, ...command } = m;
    session.send({ type: 'dev.chat.acted', ids: chat.act(command) });
  }, { beforeRegistration: true });

  router.on('relay', (session, m) => {
    if (m.channel !== 'control') return;
    const chat = session.state.chat;
    if (!chat || !chat.onHostPayload(m.payload)) log(`#${session.id} relay without a chat`);
  }, { beforeRegistration: true });
}

async function main() {
  const options = parse(process.argv.slice(2));
  setQuiet(options.quiet);
  // Nobody fetches this PKI's CRL: the tests trust the CA by its PEM.
  const pki = ensurePki(options.pki, '127.0.0.1', 9);
  const router = new Router();
  register(router);
  const server = createLineServer({
    pki,
    router,
    context: {},
    onClose(session) {
      session.state.chat?.close();
    },
  });
  server.listen(options.port, '127.0.0.1');
  await once(server, 'listening');
  process.stdout.write(`listening ${server.address().port}\n`);
  const stop = () => {
    server.close();
    setTimeout(() => process.exit(0), 100).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((err) => {
  process.stderr.write(`chat-peer: ${err.message}\n`);
  process.exit(1);
});
