// UDP datagrams this network namespace dropped for want of room in a
// receiving socket's buffer: the namespace's total ("RcvbufErrors" of
// /proc/net/snmp) and, for each open socket that dropped any, its port, its
// drops and the program that holds it. A peer that read too late lost them.
import fs from 'node:fs';

// The namespace's total, or null where it cannot be read.
export function udpReceiveBufferDrops() {
  try {
    const lines = fs.readFileSync('/proc/net/snmp', 'utf8').split('\n').filter((l) => l.startsWith('Udp:'));
    const names = lines[0].split(/\s+/);
    const values = lines[1].split(/\s+/);
    const at = names.indexOf('RcvbufErrors');
    return at > 0 ? Number(values[at]) : null;
  } catch {
    return null;
  }
}

// The program names that hold each socket inode.
function socketOwners() {
  const owners = new Map();
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) owners.set(m[1], name);
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return owners;
}

// "node :41234 dropped 30" for each open socket with drops; empty when none.
export function udpSocketsThatDropped() {
  const dropped = [];
  for (const table of ['/proc/net/udp', '/proc/net/udp6']) {
    let rows = [];
    try {
      rows = fs.readFileSync(table, 'utf8').trim().split('\n').slice(1).map((l) => l.trim().split(/\s+/));
    } catch {
      continue;
    }
    for (const r of rows) {
      const drops = Number(r[r.length - 1]);
      if (drops > 0) dropped.push({ port: parseInt(r[1].split(':')[1], 16), inode: r[9], drops });
    }
  }
  if (!dropped.length) return [];
  const owners = socketOwners();
  return dropped.map((d) => `${owners.get(d.inode) ?? 'unknown'} :${d.port} dropped ${d.drops}`);
}

// What a failed step says of its datagrams: the drops since `before` (a
// udpReceiveBufferDrops reading) and the sockets that dropped.
export function udpDropReport(before) {
  const now = udpReceiveBufferDrops();
  const count = now === null || before === null ? 'unknown' : now - before;
  return `UDP datagrams dropped at a full receive buffer meanwhile: ${count} (${udpSocketsThatDropped().join(', ') || 'no open socket dropped any'})`;
}
