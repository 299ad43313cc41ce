// The server's UDP port (the same number as the line protocol's) on
// 127.0.0.1 and ::1: STUN Binding requests are answered here; datagrams that
// start with "VLNU" go to the relay handler when one is registered; anything
// else is dropped.
import dgram from 'node:dgram';
import { once } from 'node:events';
import { bindingAnswer, isStun } from './stun.mjs';
import { log } from './log.mjs';

const VLNU = Buffer.from('VLNU');

export async function startUdp(port, { onRelay = null } = {}) {
  const sockets = [];
  for (const [type, address] of [['udp4', '127.0.0.1'], ['udp6', '::1']]) {
    const socket = dgram.createSocket({ type, ipv6Only: type === 'udp6' });
    socket.on('message', (msg, rinfo) => {
      if (isStun(msg)) {
        const answer = bindingAnswer(msg, rinfo);
        if (answer) socket.send(answer, rinfo.port, rinfo.address);
      } else if (msg.length >= 4 && msg.subarray(0, 4).equals(VLNU) && onRelay) {
        onRelay(msg, rinfo, socket);
      }
    });
    try {
      socket.bind(port, address);
      await Promise.race([
        once(socket, 'listening'),
        once(socket, 'error').then(([e]) => { throw e; }),
      ]);
      sockets.push(socket);
    } catch (err) {
      // ::1 may be missing; the port may be taken by a second server.
      log(`udp ${address}:${port}: ${err.message}`);
      socket.close();
    }
  }
  return sockets;
}
