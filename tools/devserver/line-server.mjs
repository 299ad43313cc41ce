// The support server's line protocol: TLS 1.3 only, one compact JSON object
// per line in each direction, at most 5 MiB per line.
import tls from 'node:tls';
import { log } from './log.mjs';

// The same bound the host applies: bytes before the line feed.
export const MAX_LINE_BYTES = 5242880;

let nextConnection = 1;

// One connected host. Handlers keep their per-connection state in
// session.state.
export class Session {
  constructor(socket, context) {
    this.socket = socket;
    this.context = context; // shared server state: roster, devices, hosts
    this.id = nextConnection++;
    this.registered = false;
    this.state = {};
    this.closed = false;
  }

  send(message) {
    if (this.closed) return;
    const text = JSON.stringify(message);
    this.context.onSend?.(this, message, text);
    this.socket.write(`${text}\n`);
  }

  // Ends the TLS layer in order after the last line.
  close() {
    if (this.closed) return;
    this.closed = true;
    this.socket.end();
  }

  // An error message in the server's shape, then the orderly close.
  fail(operation, code, message) {
    log(`#${this.id} error ${code}`);
    this.send({ type: 'error', operation, code, message });
    this.close();
  }
}

export function createLineServer({ pki, router, context, onClose }) {
  const server = tls.createServer({
    key: pki.key,
    cert: pki.cert,
    minVersion: 'TLSv1.3',
    maxVersion: 'TLSv1.3',
  });
  server.on('secureConnection', (socket) => {
    const session = new Session(socket, context);
    log(`#${session.id} connected from ${socket.remoteAddress}`);
    let pending = Buffer.alloc(0);
    // Lines are handled one after the other, in arrival order.
    let queue = Promise.resolve();

    socket.on('data', (chunk) => {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      for (;;) {
        const lf = pending.indexOf(0x0a);
        if (lf < 0) break;
        if (lf > MAX_LINE_BYTES) break;
        let line = pending.subarray(0, lf);
        pending = pending.subarray(lf + 1);
        if (line.length && line[line.length - 1] === 0x0d) line = line.subarray(0, line.length - 1);
        const text = line.toString('utf8');
        queue = queue.then(() => handleLine(session, router, text)).catch((err) => {
          log(`#${session.id} handler failed: ${err.message}`);
          session.fail('server', 'SERVER_ERROR', '서버 처리 중 오류가 발생했습니다.');
        });
      }
      const lf = pending.indexOf(0x0a);
      if ((lf < 0 ? pending.length : lf) > MAX_LINE_BYTES) {
        session.fail('protocol', 'MESSAGE_TOO_LARGE', '메시지가 허용 크기를 초과했습니다.');
        pending = Buffer.alloc(0);
      }
    });
    socket.on('error', (err) => log(`#${session.id} socket error: ${err.code || err.message}`));
    socket.on('close', () => {
      session.closed = true;
      log(`#${session.id} closed`);
      onClose?.(session);
    });
  });
  server.on('tlsClientError', (err) => log(`handshake failed: ${err.code || err.message}`));
  return server;
}

async function handleLine(session, router, text) {
  if (session.closed) return;
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    session.fail('protocol', 'BAD_MESSAGE', 'JSON 형식이 올바르지 않습니다.');
    return;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message) || typeof message.type !== 'string') {
    session.fail('protocol', 'BAD_MESSAGE', '메시지 형식이 올바르지 않습니다.');
    return;
  }
  log(`#${session.id} <- ${message.type}`);
  router.inspect(session, text, message);
  if (!(await router.dispatch(session, message))) log(`#${session.id} ignored ${message.type}`);
}
