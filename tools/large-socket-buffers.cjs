// Preloaded into the JavaScript peers of the interop tests (NODE_OPTIONS
// --require, by rtc/interop/run-with-peers.sh and
// direct/peer_tests/run-with-operator.sh) and loaded by the development
// server's simulated operator (devserver/operator/direct.mjs), whose werift
// peer meets the host over loopback: every UDP socket asks for a 4 MiB
// receive buffer, which Linux doubles (up to net.core.rmem_max, 4 MiB on
// this machine). werift's socket otherwise has the system default of
// 208 KiB, while what our SCTP may have in flight is bounded by werift's
// advertised window, 1 MiB: about 900 datagrams, charged about 2.3 KiB each
// on loopback, twice with the screen channel's one retransmission. While a
// loaded machine keeps the peer from reading, the default buffer overflows:
// screen fragments are given up, the peer's acknowledgements are lost with
// the rest until its retransmissions back off for up to a minute or the
// association fails. With room for all of it loopback loses nothing,
// however late the peer reads.
'use strict';
const dgram = require('node:dgram');

const receiveBufferBytes = 4 * 1024 * 1024;
const createSocket = dgram.createSocket;
dgram.createSocket = function createSocketWithRoom(options, ...rest) {
  const withRoom = typeof options === 'string' ? { type: options } : { ...options };
  withRoom.recvBufferSize ??= receiveBufferBytes;
  return createSocket.call(this, withRoom, ...rest);
};
