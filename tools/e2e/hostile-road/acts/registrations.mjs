// A burst of registrations on one live connection, then a fresh list,
// which the main window must show soon after the host read it.
import { CheckFailed } from '../check-failed.mjs';
const CURRENT_MS = 1000; // the window shows what the host read within this

export default {
  wanted: (o) => o.registrations > 0,
  async run(road) {
    const { o, pcs, control, summary } = road;
    const pc = pcs[0];
    const { lines } = await pc.control.hostile({ type: 'dev.hostile.recorded', deviceId: pc.deviceId });
    const registered = lines.filter((l) => JSON.parse(l).type === 'host.registered').at(-1);
    if (!registered) throw new CheckFailed(`pc${pc.index}: no "host.registered" line was recorded`);
    const perSecond = 5000;
    const started = Date.now();
    const { sent } = await control.hostile({ type: 'dev.hostile.flood', deviceId: pc.deviceId, perSecond,
      seconds: Math.ceil(o.registrations / perSecond), line: registered });
    // Its pong: the host read the burst and asked for the list each time;
    // the server answered every request before it read the pong.
    const burst = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId, lines: [], probeMs: 180000 });
    if (burst.outcome !== 'alive') road.fail('the host closed its connection during the registration burst');
    const operators = [1, 2, 3].map((i) => ({ id: `fresh-${i}`, name: `새 상담원 ${i}`, username: `fresh${i}`, state: 'available' }));
    const fresh = JSON.stringify({ type: 'host.operators', maxSessions: 5, maxOperators: 3, operators });
    const { outcome } = await pc.control.hostile({ type: 'dev.hostile.send', deviceId: pc.deviceId,
      lines: [{ b64: Buffer.from(fresh).toString('base64') }], probeMs: 180000 });
    const read = Date.now();
    // A listing that began within CURRENT_MS of the host reading the list
    // must show it; later ones only tell how late the window was.
    let shownMs = null;
    let heading = '';
    while (Date.now() - read < 150000) {
      const at = Date.now() - read;
      heading = await pc.listHeading();
      if (heading.includes('온라인 3명')) { shownMs = at; break; }
    }
    summary.registrations = { sent, burstReadMs: read - started, shownMs, heading };
    console.log(`hostile: registrations ${JSON.stringify(summary.registrations)}`);
    if (outcome !== 'alive') road.fail('the host closed its connection after the registration burst');
    if (shownMs === null || shownMs > CURRENT_MS) {
      road.fail(`the window showed the fresh list ${shownMs === null ? 'never' : `only ${shownMs} ms`} after the host read it (at most ${CURRENT_MS}); it showed "${heading}"`);
    }
    await road.check(pc, 'the registration burst');
  },
};
