// Drops of each host's connection, on every host at once: each must
// register again within its back-off.

const DROP_MODES = ['tls', 'tcp', 'reset', 'json'];

export default {
  wanted: (o) => o.drops > 0,
  async run(road) {
    const { pcs, summary } = road;
    // A host that stops reconnecting fails alone; the others go on, so
    // one run tells how often it happens.
    await Promise.all(pcs.map(async (pc) => {
      try {
        await dropRepeatedly(road, pc);
      } catch (err) {
        road.fail(err.message);
        if (pc.exit === null) await pc.dumpThreads().catch(() => {});
      }
    }));
    const sorted = [...summary.drops].sort((a, b) => a - b);
    if (sorted.length) console.log(`hostile: ${summary.drops.length} drops, registered again after ${sorted[0]}..${sorted.at(-1)} ms (median ${sorted[sorted.length >> 1]})`);
  },
};

// Drops, one after another, on one host; its checks every ten drops and
// after the last.
async function dropRepeatedly(road, pc) {
  const { o, summary } = road;
  for (let n = 0; n < o.drops; n++) {
    const mode = DROP_MODES[n % DROP_MODES.length];
    road.note(pc, `drop ${n + 1} ${mode}`);
    await pc.control.hostile({ type: 'dev.hostile.drop', deviceId: pc.deviceId, mode });
    const ms = await road.waitRegistered(pc, `drop ${n + 1} (${mode})`);
    summary.drops.push(ms);
    if (n % 10 === 9) await road.check(pc, `drop ${n + 1}`);
  }
  await road.check(pc, 'the drops');
}
