#!/usr/bin/env node
// The operator simulator's direct peer on its own, for tests of the host's
// direct peer that need no support session: the test relays the signals
// itself. JSON datagrams over UDP on 127.0.0.1 (the port is printed as
// "listening <port>"); the last sender of one is where replies go.
//
//   {"op":"start","behaviour":{...}}   a new DirectOperator (direct.mjs)
//   {"op":"signal","payload":{...}}    a host "p2p.signal" or "p2p.path"
//   {"op":"state"}                     -> {"op":"state","state":{...}}
//   {"op":"screen","bytes":N,"id":K}   the operator sends a screen message
//   {"op":"control","text":"..."}      the operator sends a control text
//   {"op":"relay"}                     the operator asks for the relay
//   {"op":"close"}
//
// and sends {"op":"signal","payload":{...}} for each operator signal and
// {"op":"event","what":...} for what happens on the channels.
import dgram from 'node:dgram';
import { DirectOperator } from './direct.mjs';

const socket = dgram.createSocket('udp4');
let client = null;
let operator = null;

function reply(message) {
  if (client) socket.send(Buffer.from(JSON.stringify(message)), client.port, client.address);
}

function handle(m) {
  switch (m.op) {
    case 'start':
      operator?.close();
      operator = new DirectOperator({
        send: (payload) => reply({ op: 'signal', payload }),
        behaviour: m.behaviour ?? {},
        // A file event's text can be larger than one datagram: the client
        // gets its size (and the state its digest).
        onEvent: ({ text, ...e }) => reply({ op: 'event', ...e }),
      });
      return reply({ op: 'started' });
    case 'signal':
      return operator?.onHostPayload(m.payload);
    case 'state':
      return reply({ op: 'state', state: operator?.state() ?? null });
    case 'screen':
      return operator?.sendScreen(Buffer.alloc(m.bytes, 0x5a), m.id);
    case 'control':
      return operator?.sendOn('control', m.text);
    case 'relay':
      return operator?.requestRelay();
    case 'close':
      operator?.close();
      operator = null;
      return reply({ op: 'closed' });
    default:
      return reply({ op: 'event', what: 'error', message: `unknown op ${m.op}` });
  }
}

socket.on('message', (msg, rinfo) => {
  let m;
  try {
    m = JSON.parse(msg.toString());
  } catch {
    return;
  }
  // Only the test's own messages say where replies go: loopback also brings
  // datagrams meant for whoever had this port before (STUN checks, DTLS and
  // SCTP retransmissions), and one of them would take the answer away.
  client = rinfo;
  try {
    handle(m);
  } catch (err) {
    reply({ op: 'event', what: 'error', message: String(err?.message || err) });
  }
});

socket.bind(0, '127.0.0.1', () => process.stdout.write(`listening ${socket.address().port}\n`));
const stop = () => {
  operator?.close();
  setTimeout(() => process.exit(0), 200).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
