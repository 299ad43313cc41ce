// A flood of the operator's mouse moves on the relay, faster than the
// customer's PC can set the cursor: the host keeps reading its connection
// (its pongs in time, so the server keeps the session), and once the flood
// ends the cursor stands where the last move put it, soon.
import { StepFailed, until } from '../../road-waits.mjs';
import { run } from '../desk.mjs';
import { relayInput } from '../relay-input.mjs';

const INPUT_FLOOD_PER_SECOND = 10000;
const INPUT_FLOOD_SECONDS = 20;
const INPUT_CAUGHT_UP_MS = 2000;

export default {
  id: 'input-flood',
  name: `operator moves the mouse ${INPUT_FLOOD_PER_SECOND} times a second for ${INPUT_FLOOD_SECONDS} s; the session stays and the cursor ends at the last move`,
  needs: 'frames',
  run: (road) => inputFloodAct(road.control, road.host, road.sessionId, relayInput(road).latestToken()),
};

async function inputFloodAct(control, host, sessionId, captureToken) {
  const connectionOf = async () => {
    const state = await control.session({ type: 'dev.session.state' });
    return state.requests.find((q) => q.sessionId === sessionId)?.connection;
  };
  const connection = await connectionOf();
  const { sent, last } = await control.session({ type: 'dev.session.flood', perSecond: INPUT_FLOOD_PER_SECOND,
    seconds: INPUT_FLOOD_SECONDS, payload: { kind: 'mouse.move', x: 300, y: 400, expectedDesktop: 'normal', captureToken } });
  const ended = Date.now();
  // Where the X server has the pointer: the last move applied.
  const pointer = async () => {
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
    return { x: Number(/X=(\d+)/.exec(stdout)?.[1]), y: Number(/Y=(\d+)/.exec(stdout)?.[1]) };
  };
  let at = null;
  await until(`the cursor did not reach the last move (${last.x},${last.y}) within ${INPUT_CAUGHT_UP_MS} ms of the flood's end`, async () => {
    at = await pointer();
    return at.x === last.x && at.y === last.y;
  }, INPUT_CAUGHT_UP_MS, 50);
  const caughtUpMs = Date.now() - ended;
  if (host.exit !== null) throw new StepFailed(`the host ended with exit code ${host.exit}`);
  const now = await connectionOf();
  if (now !== connection) throw new StepFailed(`the session's server connection changed (${connection} -> ${now}) during the flood`);
  const state = await control.session({ type: 'dev.session.state' });
  if (state.requests.find((q) => q.sessionId === sessionId)?.state !== 'started') throw new StepFailed('the session ended during the flood');
  return { note: `${sent} moves in ${INPUT_FLOOD_SECONDS} s; the cursor stood at the last one ${caughtUpMs} ms after the flood's end, on the same connection` };
}
