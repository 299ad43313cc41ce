// The hosts start and register one at a time, so each new device is
// known to be that PC's; then each passes its first check.
import { sleep } from '../../road-waits.mjs';
import { CheckFailed } from '../check-failed.mjs';

export default {
  wanted: () => true,
  async run(road) {
    const { pcs, control } = road;
    const known = new Set();
    for (const pc of pcs) {
      pc.start();
      const end = Date.now() + 120000;
      while (!pc.deviceId) {
        if (Date.now() > end || pc.exit !== null) throw new CheckFailed(`pc${pc.index}'s host did not register${pc.exit === null ? '' : ` (it ended, exit ${pc.exit})${pc.crashReport()}`}`);
        const { hosts } = await control.hostile({ type: 'dev.hostile.hosts' });
        const fresh = hosts.find((h) => !known.has(h.deviceId) && h.registrations > 0);
        if (fresh) {
          known.add(fresh.deviceId);
          pc.deviceId = fresh.deviceId;
          pc.connection = fresh.connection;
        } else {
          await sleep(200);
        }
      }
    }
    for (const pc of pcs) await road.check(pc, 'registration');
    console.log(`hostile: ${pcs.length} hosts registered`);
  },
};
