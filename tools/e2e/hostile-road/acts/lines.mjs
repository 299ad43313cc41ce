// The table of bad lines: while registered, split over the hosts; and
// the short table before registration.
import { badLines, preRegistrationLines } from '../../hostile-lines.mjs';

export default {
  wanted: (o) => o.lines,
  async run(road) {
    const { pcs, summary } = road;
    const table = badLines();
    await Promise.all(pcs.map(async (pc) => {
      for (let i = pc.index; i < table.length; i += pcs.length) {
        const entry = table[i];
        const outcome = await road.sendLine(pc, entry);
        summary.lines[entry.name] = outcome;
        if (outcome === 'closed') await road.waitRegistered(pc, `line "${entry.name}"`);
        await road.check(pc, `line "${entry.name}"`);
      }
      const early = preRegistrationLines();
      for (let i = pc.index; i < early.length; i += pcs.length) {
        const entry = early[i];
        const outcome = await road.sendLine(pc, entry, 'register');
        summary.lines[`before registration: ${entry.name}`] = outcome;
        await road.waitRegistered(pc, `line "${entry.name}" before registration`);
        await road.check(pc, `line "${entry.name}" before registration`);
      }
    }));
    const closed = Object.values(summary.lines).filter((v) => v === 'closed').length;
    console.log(`hostile: ${Object.keys(summary.lines).length} bad lines; the host closed on ${closed}, read the rest`);
  },
};
