// The operator's input, chat and files over the direct route's data channels.
import fs from 'node:fs';
import path from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { StepFailed, until } from '../../road-waits.mjs';
import { buildDropper, dropOnMainWindow, keysOf, readReport, wine, windowsOf } from '../desk.mjs';
import { FILE_BYTES, FILE_DONE, RECEIVE_BYTES } from '../fixtures.mjs';
import { operatorChat } from '../operator-chat.mjs';

// The engine's ceiling on the direct path: 16 chunks of 16 KiB per 20 ms pump.
const DIRECT_FILE_CEILING = 16 * 16384 * 50;
const DIRECT_FILE = '직접 자료.bin';
const DIRECT_RECEIVED = 'direct-report.pdf';
const DIRECT_CHAT = '직접 연결로 보내는 상담원 메시지';

export default {
  id: 'direct-data',
  name: 'over the data channels: the operator clicks and types, chats (the host answers on the relay), a file each way, SHA-256 checked',
  needs: 'direct',
  run: ({ o, control, lines, sessionId, requestId, report, deskRect, summary }) =>
    directDataAct(o, control, lines, { sessionId, requestId, report, deskRect }, summary),
};

// The operator works over the data channels while the route is direct: its
// input goes on "control" with the newest direct frame's capture token (a
// click and typing, then backspaces, so the relay's input step finds the
// box empty); its chat goes on "control" and the host answers on the relay,
// as it always does; the customer's dropped file and the operator's offered
// file go on "file". Nothing of it may touch the relay's file channel.
async function directDataAct(o, control, lines, { sessionId, requestId, report, deskRect }, summary) {
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  const toHost = (payload) => control.direct({ type: 'dev.direct.act', sessionId, do: 'control', text: JSON.stringify(payload) });
  const gated = async (payload) => toHost({ ...payload, expectedDesktop: 'normal', captureToken: (await state()).captureToken });
  const relayFileLines = async () => {
    await lines.pull();
    return lines.lines.filter((l) => l.message.type === 'relay' && l.message.channel === 'file').length;
  };
  const relayFilesBefore = await relayFileLines();
  if (!/^[0-9a-f]{64}$/.test((await state()).captureToken)) throw new StepFailed('no direct frame with a capture token');

  const x = deskRect.x + Math.round(deskRect.width / 3);
  const y = deskRect.y + Math.round(deskRect.height / 5);
  await gated({ kind: 'mouse.move', x, y });
  await gated({ kind: 'mouse.down', x, y, button: 'left' });
  await gated({ kind: 'mouse.up', x, y, button: 'left' });
  await until('the direct click did not land in the test window', () =>
    readReport(report).clicks.find(([cx, cy]) => Math.abs(cx - x) <= 2 && Math.abs(cy - y) <= 2), 10000);
  const typed = 'direct 2';
  for (const vk of keysOf(typed)) {
    await gated({ kind: 'key.down', vk });
    await gated({ kind: 'key.up', vk });
  }
  await until(`typed text did not arrive over the data channel (got "${readReport(report).typed}")`, () => readReport(report).typed === typed, 15000);
  for (let k = 0; k < typed.length; k++) {
    await gated({ kind: 'key.down', vk: 0x08 });
    await gated({ kind: 'key.up', vk: 0x08 });
  }
  await until(`the backspaces did not empty the box (got "${readReport(report).typed}")`, () => readReport(report).typed === '', 15000);

  const { chat } = await operatorChat(lines, { requestId, sessionId, send: toHost, text: DIRECT_CHAT });
  chat.close();
  // The operator's text opened the chat window, over the test window the
  // relay's input step clicks into: the customer closes it.
  await wine([o.desk, 'close', 'VLNSessionChat211']);
  await until('the chat window did not close', async () => !(await windowsOf(o.desk, 'VLNSessionChat211')).some((w) => w.visible), 10000, 300);

  // The customer's file: dropped on the main window, offered, chunked and
  // finished on the data channel.
  const dropper = await buildDropper(o);
  const folder = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, DIRECT_FILE);
  const bytes = randomBytes(FILE_BYTES);
  fs.writeFileSync(file, bytes);
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  await dropOnMainWindow(o, dropper, [file]);
  const sent = await until('the operator did not receive the file over the data channel', async () => {
    const files = await control.files({ type: 'dev.files.state' });
    const t = files.incoming.find((m) => m.name === DIRECT_FILE);
    if (t?.state === 'cancelled' || files.violations.length) throw new StepFailed(`transfer ${t?.state}: ${JSON.stringify(files.violations.slice(0, 3))}`);
    return t?.state === 'complete' ? t : null;
  }, 60000, 200);
  if (sent.finishSha256 !== sha256 || sent.size !== FILE_BYTES) throw new StepFailed('file.finish digest is not the file\'s');
  if (sent.largestChunk > 16384 || sent.largestInFlight > 65536) throw new StepFailed(`chunks of up to ${sent.largestChunk} bytes, ${sent.largestInFlight} bytes in flight`);
  await until(`the host did not show "${FILE_DONE}"`, async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_DONE));
  }, 10000, 300);
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);

  // The operator's file, offered on the data channel.
  const user = process.env.USER || 'root';
  const saved = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads', 'VLN Remote Support', DIRECT_RECEIVED);
  fs.rmSync(saved, { force: true });
  const incoming = randomBytes(RECEIVE_BYTES);
  const offeredAt = Date.now();
  const { id } = await control.files({ type: 'dev.files.offer', name: DIRECT_RECEIVED, base64: incoming.toString('base64'), route: 'direct' });
  const received = await until('the host did not complete the operator\'s file over the data channel', async () => {
    const t = (await control.files({ type: 'dev.files.state' })).outgoing.find((m) => m.id === id);
    return t && ['complete', 'cancelled', 'digest-mismatch'].includes(t.state) ? t : null;
  }, 60000, 200);
  if (received.state !== 'complete') throw new StepFailed(`${DIRECT_RECEIVED} ended ${received.state} (${received.cancelReason ?? ''})`);
  if (!fs.existsSync(saved) || !createHash('sha256').update(fs.readFileSync(saved)).digest().equals(createHash('sha256').update(incoming).digest())) {
    throw new StepFailed(`${DIRECT_RECEIVED} in Downloads\\VLN Remote Support is not the file sent`);
  }
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);

  const files = await control.files({ type: 'dev.files.state' });
  const onRelay = (await relayFileLines()) - relayFilesBefore;
  const mine = files.received.filter((m) => m.id === sent.id || m.id === id);
  if (onRelay !== 0 || mine.some((m) => m.route !== 'direct')) throw new StepFailed(`${onRelay} file lines on the relay while the route was direct`);
  if ((await state()).attempt !== 2) throw new StepFailed('the direct path changed during the step');
  const seconds = (sent.finishedAt - sent.offeredAt) / 1000;
  summary.figures.directData = {
    input: `click at ${x},${y}, typed "${typed}" and erased`,
    chat: 'operator text acknowledged',
    fileBytes: FILE_BYTES, fileSeconds: Number(seconds.toFixed(2)), fileBytesPerSecond: Math.round(FILE_BYTES / seconds),
    ceiling: DIRECT_FILE_CEILING, fileRatio: Number((FILE_BYTES / seconds / DIRECT_FILE_CEILING).toFixed(3)),
    receivedBytes: RECEIVE_BYTES, receivedSeconds: Number(((received.completedAt - offeredAt) / 1000).toFixed(2)),
  };
  const d = summary.figures.directData;
  return { note: `input and chat on "control"; ${(FILE_BYTES / 1048576).toFixed(0)} MiB to the operator in ${d.fileSeconds} s (${d.fileBytesPerSecond} B/s, ${d.fileRatio} of ${DIRECT_FILE_CEILING}), ${RECEIVE_BYTES} B to the customer in ${d.receivedSeconds} s; no file line on the relay` };
}
