// Floods of the operator's input on the relay, each shape at the rate that
// once cost a session: plain moves, moves with a member the dispatcher
// ignores, every other move with a forged capture token, and key events.
// After each flood the host must still hold the session on the same
// connection (its pongs read in time) and apply the next input the
// operator sends, a move to a place no flood move went to, soon.
import { StepFailed, until } from '../../road-waits.mjs';
import { run } from '../desk.mjs';
import { relayInput } from '../relay-input.mjs';

const INPUT_FLOOD_PER_SECOND = 10000;
// A host that takes fewer events a second than the flood brings ends each
// one behind by seconds * (rate / its rate - 1): at 4 s even 6,000 events a
// second leave it more than the catch-up bound behind.
const INPUT_FLOOD_SECONDS = 4;
// From the flood's last line to the move sent after it standing on the
// screen: the host reads and applies what it has, however busy the machine.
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
  const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(stdout)?.[1]), y: Number(/Y=(\d+)/.exec(stdout)?.[1]) };
}

async function inputFloodAct(road) {
  const { control, host, sessionId } = road;
  const input = relayInput(road);
  const requestOf = async () => (await control.session({ type: 'dev.session.state' }))
    .requests.find((q) => q.sessionId === sessionId);
  const connection = (await requestOf())?.connection;
  const outcomes = [];
  for (const [i, shape] of SHAPES.entries()) {
    const token = input.latestToken();
    const { sent } = await control.session({ type: 'dev.session.flood', perSecond: INPUT_FLOOD_PER_SECOND,
      seconds: INPUT_FLOOD_SECONDS, payload: shape.payload(token), cycle: shape.cycle, counter: shape.counter });
    const ended = Date.now();
    // A place of the first monitor that no flood move goes to.
    const after = { x: 100 + 37 * i, y: 150 + 29 * i };
    await input.send({ kind: 'mouse.move', ...after, expectedDesktop: 'normal', captureToken: token });
    let at = null;
    try {
      await until('the move after the flood', async () => {
        at = await pointer();
        return at.x === after.x && at.y === after.y;
      }, INPUT_CAUGHT_UP_MS, 50);
    } catch (err) {
      if (!(err instanceof StepFailed)) throw err;
      throw new StepFailed(`${shape.name}: the move sent after the flood (${after.x},${after.y}) was not applied within ` +
        `${INPUT_CAUGHT_UP_MS} ms of the flood's end (the cursor stood at ${at?.x},${at?.y})`);
    }
    const caughtUpMs = Date.now() - ended;
    if (host.exit !== null) throw new StepFailed(`${shape.name}: the host ended with exit code ${host.exit}`);
    const request = await requestOf();
    if (request?.connection !== connection) {
      throw new StepFailed(`${shape.name}: the session's server connection changed (${connection} -> ${request?.connection})`);
    }
    if (request?.state !== 'started') throw new StepFailed(`${shape.name}: the session ended during the flood`);
    outcomes.push(`${shape.name}: ${sent} sent, the next move applied ${caughtUpMs} ms after`);
  }
  return { note: `${outcomes.join('; ')}; the same connection throughout` };
}
