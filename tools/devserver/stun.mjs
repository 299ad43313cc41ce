// STUN Binding responder (RFC 8489) for the host's ICE agent: a Binding
// request gets a success response with XOR-MAPPED-ADDRESS and FINGERPRINT.
// Shares the UDP port with the relay's "VLNU" datagrams, told apart by their
// first bytes: STUN starts with two zero bits and carries the magic cookie.
import net from 'node:net';

const MAGIC = 0x2112a442;
const BINDING_REQUEST = 0x0001;
const BINDING_SUCCESS = 0x0101;
const XOR_MAPPED_ADDRESS = 0x0020;
const FINGERPRINT = 0x8028;
const FINGERPRINT_XOR = 0x5354554e;

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[i] = c >>> 0;
  }
  return table;
})();

function crc32(buf) {
  let crc = 0xffffffff;
  for (const b of buf) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export function isStun(buf) {
  return buf.length >= 20 && (buf[0] & 0xc0) === 0 && buf.readUInt32BE(4) === MAGIC && buf.readUInt16BE(2) % 4 === 0;
}

function addressBytes(address) {
  if (net.isIPv4(address)) return Buffer.from(address.split('.').map(Number));
  if (address.startsWith('::ffff:') && net.isIPv4(address.slice(7))) return addressBytes(address.slice(7));
  const [head, tail = ''] = address.split('::');
  const groups = (s) => (s ? s.split(':') : []);
  const h = groups(head);
  const t = groups(tail);
  const all = [...h, ...Array(8 - h.length - t.length).fill('0'), ...t];
  const out = Buffer.alloc(16);
  all.forEach((g, i) => out.writeUInt16BE(parseInt(g, 16), i * 2));
  return out;
}

// The answer to a Binding request from rinfo, or null for anything else.
export function bindingAnswer(request, rinfo) {
  if (!isStun(request) || request.readUInt16BE(0) !== BINDING_REQUEST) return null;
  if (20 + request.readUInt16BE(2) !== request.length) return null;
  const id = request.subarray(8, 20);
  const ip = addressBytes(rinfo.address);
  const value = Buffer.alloc(4 + ip.length);
  value[1] = ip.length === 4 ? 0x01 : 0x02;
  value.writeUInt16BE(rinfo.port ^ (MAGIC >>> 16), 2);
  const mask = Buffer.concat([Buffer.from([0x21, 0x12, 0xa4, 0x42]), id]);
  for (let i = 0; i < ip.length; i++) value[4 + i] = ip[i] ^ mask[i];
  const attribute = Buffer.alloc(4 + value.length);
  attribute.writeUInt16BE(XOR_MAPPED_ADDRESS, 0);
  attribute.writeUInt16BE(value.length, 2);
  value.copy(attribute, 4);
  const header = Buffer.alloc(20);
  header.writeUInt16BE(BINDING_SUCCESS, 0);
  header.writeUInt32BE(MAGIC, 4);
  id.copy(header, 8);
  header.writeUInt16BE(attribute.length + 8, 2);
  const body = Buffer.concat([header, attribute]);
  const fingerprint = Buffer.alloc(8);
  fingerprint.writeUInt16BE(FINGERPRINT, 0);
  fingerprint.writeUInt16BE(4, 2);
  fingerprint.writeUInt32BE((crc32(body) ^ FINGERPRINT_XOR) >>> 0, 4);
  return Buffer.concat([body, fingerprint]);
}
