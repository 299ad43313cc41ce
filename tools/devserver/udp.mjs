// The server's UDP port (the same number as the line protocol's) on
// 127.0.0.1 and ::1: STUN Binding requests are answered here; datagrams that
// start with "VLNU" go to the relay handler when one is registered; anything
// else is dropped.
import dgram from 'node:dgram';
import { once } from 'node:events';
import { bindingAnswer, isStun } from './stun.mjs';
import { log } from './log.mjs';

const VLNU = Buffer.from('VLNU');
// A 1920x1080 frame comes as about 95 datagrams in one burst, and the
// server's one event loop may be busy meanwhile (TLS lines, the operator's
// picture decoding). The system's default receive buffer (208 KiB on Linux,
// about 2.3 KiB charged per loopback datagram) holds fewer than two frames'
// bursts, and one datagram lost loses its whole frame: ask for room for
// many frames (the system caps it at its own maximum).
export const UDP_RECEIVE_BUFFER = 4194304;

export async function startUdp(port, { onRelay = null, families = ['udp4', 'udp6'] } = {}) {
  const sockets = [];
  for (const [type, address] of [['udp4', '127.0.0.1'], ['udp6', '::1']].filter(([t]) => families.includes(t))) {
    const socket = dgram.createSocket({ type, ipv6Only: type === 'udp6', recvBufferSize: UDP_RECEIVE_BUFFER });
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
