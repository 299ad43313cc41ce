#!/usr/bin/env node
// The host against a hostile support server: several local hosts under Wine
// (each in a prefix and on an X display of its own, so each is a PC of its
// own) against one development server whose hostile handler drops their
// connections, sends them bad lines and floods, and replays mutated real
// server lines. After every batch each host must still run, its main window
// must answer within 1 s, its memory must stay within a bound, and after
// every drop it must register again within its back-off.
//
//   node tools/e2e/hostile-road.mjs --host EXE --bin DIR --desk EXE --out DIR
//        [--hosts N] [--drops N] [--lines] [--mutations N] [--flood SECONDS]
//        [--flood-line TEXT] [--registrations N] [--memory-mib N] [--seed N]
//
// --drops: connection drops per host (TLS close, TCP end, TCP reset, a line
// that is not JSON, in turn); --lines: the table of bad lines, split over the hosts,
// before registration and while registered; --mutations: mutated real lines
// per host; --flood: seconds of 1000 "host.operators" lines a second (100
// operators each, or TEXT of --flood-line) to the first host, then its
// memory and answer time; --registrations: N copies of the first host's own
// "host.registered" line at once (each makes it ask for the list again),
// then a fresh list of three operators, which its window must show within
// a second of the host reading it.
// Needs the Wine and X programs on PATH; makes its prefixes and displays
// under OUT. Prints a summary (also OUT/summary.json); exits 1 when a check
// failed.
//
// The road's acts are the modules of hostile-road/acts/, played in the
// order below; each runs when its option asks for it.
import fs from 'node:fs';
import path from 'node:path';
import { Control, startServer } from './hostile-road/dev-server.mjs';
import { HostileRoad } from './hostile-road/road.mjs';
import register from './hostile-road/acts/register.mjs';
import drops from './hostile-road/acts/drops.mjs';
import lines from './hostile-road/acts/lines.mjs';
import mutations from './hostile-road/acts/mutations.mjs';
import flood from './hostile-road/acts/flood.mjs';
import registrations from './hostile-road/acts/registrations.mjs';

const ACTS = [register, drops, lines, mutations, flood, registrations];

function parseArgs(argv) {
  const o = { hosts: 2, drops: 0, lines: false, mutations: 0, flood: 0, registrations: 0, memoryMiB: 400, seed: 1 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--host') o.host = path.resolve(v());
    else if (a === '--bin') o.bin = path.resolve(v());
    else if (a === '--desk') o.desk = path.resolve(v());
    else if (a === '--out') o.out = path.resolve(v());
    else if (a === '--hosts') o.hosts = Number(v());
    else if (a === '--drops') o.drops = Number(v());
    else if (a === '--lines') o.lines = true;
    else if (a === '--mutations') o.mutations = Number(v());
    else if (a === '--flood') o.flood = Number(v());
    else if (a === '--flood-line') o.floodLine = v();
    else if (a === '--registrations') o.registrations = Number(v());
    else if (a === '--memory-mib') o.memoryMiB = Number(v());
    else if (a === '--seed') o.seed = Number(v());
    else throw new Error(`unknown option ${a}`);
  }
  for (const k of ['host', 'bin', 'desk', 'out']) if (!o[k]) throw new Error(`--${k} is needed`);
  return o;
}

// The server, and every PC prepared: its prefix, display and trust, and a
// command connection of its own.
async function prepare(road) {
  const { o, pcs } = road;
  road.server = await startServer(o.out);
  const ca = path.join(o.out, 'pki', 'ca.pem');
  road.control = await Control.open(fs.readFileSync(ca));
  await road.control.hostile({ type: 'dev.hostile.hosts' });
  await Promise.all(pcs.map((pc) => pc.prepare(ca)));
  // A connection of its own per PC: the server answers one connection's
  // commands in order, and one host's wait must not hold up another's.
  for (const pc of pcs) pc.control = await Control.open(fs.readFileSync(ca));
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  fs.mkdirSync(o.out, { recursive: true });
  const road = new HostileRoad(o);
  const { summary, pcs } = road;

  // Killed (ctest's time-out, ^C): nothing of the road may stay behind,
  // least of all a server holding the port other runs wait for.
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.once(signal, () => {
      road.server?.kill('SIGKILL');
      for (const pc of pcs) pc.kill();
      process.exit(1);
    });
  }

  try {
    await prepare(road);
    for (const act of ACTS) if (act.wanted(o)) await act.run(road);
  } catch (err) {
    road.fail(err.message);
  } finally {
    for (const [k, m] of Object.entries(summary.memoryMiB)) {
      console.log(`hostile: ${k} memory ${m.first.toFixed(0)} -> ${m.last.toFixed(0)} MiB (peak ${m.peak.toFixed(0)})`);
    }
    fs.writeFileSync(path.join(o.out, 'summary.json'), JSON.stringify(summary, null, 2));
    road.control?.close();
    for (const pc of pcs) pc.control?.close();
    await Promise.all(pcs.map((pc) => pc.stop()));
    road.server?.kill('SIGTERM');
  }
  console.log(summary.failures.length ? `hostile: FAILED (${summary.failures.length})` : `hostile: all ${summary.checks} checks passed`);
  process.exit(summary.failures.length ? 1 : 0);
}

main().catch((err) => { console.error(err); process.exit(1); });
