// Mutated real lines: each host is sent changed copies of the lines it was sent.
import { mutate, random } from '../../hostile-lines.mjs';

export default {
  wanted: (o) => o.mutations > 0,
  async run(road) {
    const { o, pcs, summary } = road;
    await Promise.all(pcs.map(async (pc) => {
      const rnd = random(o.seed * 7919 + pc.index);
      const { lines } = await pc.control.hostile({ type: 'dev.hostile.recorded', deviceId: pc.deviceId });
      const real = lines.filter((l) => !l.startsWith('{"type":"dev.'));
      const tally = { sent: 0, closed: 0 };
      for (let n = 0; n < o.mutations; n++) {
        const m = mutate(real[Math.floor(rnd() * real.length)], rnd);
        tally.sent += 1;
        const outcome = await road.sendLine(pc, m);
        if (outcome === 'closed') {
          tally.closed += 1;
          await road.waitRegistered(pc, `mutation ${n + 1} (${m.how})`);
        }
        if (n % 25 === 24) await road.check(pc, `mutation ${n + 1}`);
      }
      await road.check(pc, 'the mutations');
      summary.mutations[`pc${pc.index}`] = tally;
    }));
    console.log(`hostile: mutations ${JSON.stringify(summary.mutations)}`);
  },
};
