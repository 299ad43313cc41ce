// Floods of the operator's input on the relay, each shape at the rate that
// once cost a session: plain moves, moves with a member the dispatcher
// ignores, every other move with a forged capture token, and key events.
// After each flood the host must still hold the session on the same
// connection (its pongs read in time) and apply the next input the
// operator sends, a move to a place no flood move went to, soon.
import { StepFailed, sleep } from '../../road-waits.mjs';
import { run } from '../desk.mjs';
import { relayInput } from '../relay-input.mjs';

const INPUT_FLOOD_PER_SECOND = 10000;
// A host that takes fewer events a second than the flood brings ends each
// one behind by seconds * (rate / its rate - 1): the 1,000-2,000 events a
// second of a gate that looked the system up for every event leave it 8 s
// and more behind, while a host that keeps up with the flood on a quiet
// machine keeps well inside the catch-up bound on a busy one, where it gets
// less of the processor than the flood would need.
const INPUT_FLOOD_SECONDS = 2;
// From the move sent after the flood to a look at the screen that finds it
// there: the host reads and applies what it has, however busy the machine.
const INPUT_CAUGHT_UP_MS = 2000;
const F24 = 0x87;

// Each shape: the payload, the member sets it takes in turn, the member
// that numbers the copies.
const SHAPES = [
  { name: 'moves', payload: (token) => move(token) },
  { name: 'moves with an ignored member', payload: (token) => move(token), counter: 'n' },
  { name: 'every other move with a forged token', payload: (token) => move(token),
    cycle: [{}, { captureToken: 'f'.repeat(64) }] },
  { name: 'F24 key events', payload: (token) => ({ kind: 'key.down', vk: F24, expectedDesktop: 'normal', captureToken: token }),
    cycle: [{ kind: 'key.down' }, { kind: 'key.up' }] },
];

function move(captureToken) {
  return { kind: 'mouse.move', x: 300, y: 400, expectedDesktop: 'normal', captureToken };
}

export default {
  id: 'input-flood',
  name: `the operator floods the relay with input, ${INPUT_FLOOD_PER_SECOND} events a second for ${INPUT_FLOOD_SECONDS} s in each of ${SHAPES.length} shapes; the session stays and input after each flood is applied within ${INPUT_CAUGHT_UP_MS} ms`,
  needs: 'frames',
  run: (road) => inputFloodAct(road),
};

// Where the X server has the pointer: the last move applied.
async function pointer() {
  const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8', timeout: 20000 });
  return { x: Number(/X=(\d+)/.exec(stdout)?.[1]), y: Number(/Y=(\d+)/.exec(stdout)?.[1]) };
}

// Whether a look at the pointer begun by `deadline` finds it at `place`.
// The look itself (a new xdotool process each time) may take long on a busy
// machine; when it began is what counts, so the bound is the host's.
async function pointerReaches(place, deadline) {
  for (;;) {
    const lookedAt = Date.now();
    const at = await pointer();
    if (at.x === place.x && at.y === place.y) return { seen: true, at, lookedAt, seenAt: Date.now() };
    if (lookedAt >= deadline) return { seen: false, at };
    // The pacing gap between two looks.
    await sleep(Math.min(50, Math.max(0, deadline - Date.now())));
  }
}

async function inputFloodAct(road) {
  const { control, host, sessionId } = road;
  const input = relayInput(road);
  const requestOf = async () => (await control.session({ type: 'dev.session.state' }))
    .requests.find((q) => q.sessionId === sessionId);
  const connection = (await requestOf())?.connection;
  const outcomes = [];
  for (const [i, shape] of SHAPES.entries()) {
    // The host's lines of the time before (frames above all) are taken in
    // now, each flood's worth at a time: the newest picture's token for the
    // flood, and no pile of them for the next step's first look.
    await road.lines.pull();
    const token = input.latestToken();
    const { sent, ms } = await control.session({ type: 'dev.session.flood', perSecond: INPUT_FLOOD_PER_SECOND,
      seconds: INPUT_FLOOD_SECONDS, payload: shape.payload(token), cycle: shape.cycle, counter: shape.counter });
    // A place of the first monitor that no flood move goes to, behind the
    // whole flood on the connection.
    const after = { x: 100 + 37 * i, y: 150 + 29 * i };
    await input.send({ kind: 'mouse.move', ...after, expectedDesktop: 'normal', captureToken: token });
    const sentAt = Date.now();
    const { seen, at, lookedAt, seenAt } = await pointerReaches(after, sentAt + INPUT_CAUGHT_UP_MS);
    if (!seen) {
      throw new StepFailed(`${shape.name}: the move sent after the flood (${after.x},${after.y}) was not applied within ` +
        `${INPUT_CAUGHT_UP_MS} ms (the cursor stood at ${at.x},${at.y})`);
    }
    // Applied before the look that found it (begun, ended) was over.
    const caughtUp = `${lookedAt - sentAt}-${seenAt - sentAt} ms`;
    if (host.exit !== null) throw new StepFailed(`${shape.name}: the host ended with exit code ${host.exit}`);
    const request = await requestOf();
    if (request?.connection !== connection) {
      throw new StepFailed(`${shape.name}: the session's server connection changed (${connection} -> ${request?.connection})`);
    }
    if (request?.state !== 'started') throw new StepFailed(`${shape.name}: the session ended during the flood`);
    const rate = Math.round(sent / (Math.max(ms, 1) / 1000));
    outcomes.push(`${shape.name}: ${sent} sent (${rate} a second), the move after it on the screen ${caughtUp} after it was sent`);
  }
  await road.lines.pull();
  return { note: `${outcomes.join('; ')}; the same connection throughout` };
}
