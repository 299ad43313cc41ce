// What the acts of the hostile road share: the options, the PCs, the
// server's command connection, the summary, and the checks after a batch.
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../road-waits.mjs';
import { wireLine } from '../hostile-lines.mjs';
import { CheckFailed } from './check-failed.mjs';
import { Pc } from './pc.mjs';

// The host's first back-off step is 3 s; Wine's start of a TLS connection
// and the registration add well under a second here. 8 s leaves room for a
// loaded machine without letting a host that stopped reconnecting pass.
const REREGISTER_MS = 8000;

export class HostileRoad {
  constructor(o) {
    this.o = o;
    this.summary = { hosts: o.hosts, checks: 0, drops: [], lines: {}, mutations: {}, flood: null, registrations: null, memoryMiB: {}, failures: [] };
    this.pcs = Array.from({ length: o.hosts }, (_, i) => new Pc(i, o));
    this.server = null;
    this.control = null;
    // What each host was last sent, for a road that hangs or fails.
    this.progress = fs.createWriteStream(path.join(o.out, 'progress.log'));
  }

  fail(what) {
    this.summary.failures.push(what);
    console.log(`hostile: FAIL ${what}`);
  }

  note(pc, what) {
    this.progress.write(`${new Date().toISOString()} pc${pc.index} ${what}\n`);
  }

  // After a batch: the host runs, answers, and stays within its memory bound.
  async check(pc, after) {
    const { summary, o } = this;
    summary.checks += 1;
    if (pc.exit !== null) throw new CheckFailed(`pc${pc.index} ended (exit ${pc.exit}) after ${after}`);
    const ms = await pc.answerMs();
    const use = pc.usage();
    if (!use) throw new CheckFailed(`pc${pc.index}: no host process after ${after}`);
    const m = summary.memoryMiB[`pc${pc.index}`] ??= { first: use.rssMiB, last: 0, peak: 0 };
    m.last = use.rssMiB;
    m.peak = Math.max(m.peak, use.peakMiB);
    if (use.rssMiB > o.memoryMiB) throw new CheckFailed(`pc${pc.index}: ${use.rssMiB.toFixed(0)} MiB resident after ${after}`);
    return ms;
  }

  async waitRegistered(pc, what, timeoutMs = REREGISTER_MS) {
    const started = Date.now();
    try {
      const { connection } = await pc.control.hostile({ type: 'dev.hostile.wait', deviceId: pc.deviceId, after: pc.connection, timeoutMs });
      pc.connection = connection;
      return Date.now() - started;
    } catch (err) {
      // A host that ended is reported by its wrapper a moment later.
      for (let i = 0; i < 100 && pc.exit === null; i++) await sleep(100);
      if (pc.exit === null) throw new CheckFailed(`pc${pc.index} did not register again within ${timeoutMs} ms after ${what}${pc.serverReport()}`);
      throw new CheckFailed(`pc${pc.index}'s host ended (exit ${pc.exit}) after ${what}${pc.crashReport()}`);
    }
  }

  // Sends one line and learns whether the host read it or closed.
  async sendLine(pc, entry, when = 'now') {
    this.note(pc, `${when === 'register' ? 'before registration ' : ''}${entry.name ?? entry.how}`);
    const { outcome } = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [wireLine(entry)], when });
    return outcome;
  }
}
