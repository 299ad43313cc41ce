// A file from the customer to the operator over the paced relay.
import fs from 'node:fs';
import path from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { StepFailed, until } from '../../road-waits.mjs';
import { buildDropper, dropOnMainWindow, screenshot, wine, windowsOf } from '../desk.mjs';
import { FILE_BYTES, FILE_DONE } from '../fixtures.mjs';
import { isRelay } from '../host-lines.mjs';
import { hostProcessUsage } from '../processes.mjs';
import { managerCancelAct } from './files-manager-cancel.mjs';

const FILE_CANCELLED = '파일 전송이 취소되었습니다.';
// The relay queue's ceiling for the host's file messages (bytes per second).
const FILE_RELAY_CEILING = 131072;

export default {
  id: 'files',
  name: 'customer drops a 3 MiB file on the main window; it reaches the operator over the relay, SHA-256 checked',
  needs: 'request',
  run: ({ o, control, lines, summary }) => fileAct(o, control, lines, summary),
};

// The file act: a 3 MiB file dropped on the main window goes to the
// simulated operator over the paced relay; then a second drop of two files
// that the operator cancels midway, which empties the host's queue.
async function fileAct(o, control, lines, summary) {
  const dropper = await buildDropper(o);
  const folder = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, '고객 자료.bin');
  const bytes = randomBytes(FILE_BYTES);
  fs.writeFileSync(file, bytes);
  const sha256 = createHash('sha256').update(bytes).digest('hex');

  await lines.pull();
  const mark = lines.last;
  const dropped = Date.now();
  await dropOnMainWindow(o, dropper, [file]);
  // Host CPU from the end of the drop to the operator's complete.
  const before = hostProcessUsage();
  const sendingFrom = Date.now();
  const done = await until('the operator did not receive the whole file', async () => {
    await lines.pull();  // a little at a time, as the other steps do
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.find((x) => x.name === '고객 자료.bin');
    if (t?.state === 'cancelled' || state.violations.length) {
      throw new StepFailed(`transfer ${t?.state}: ${JSON.stringify(state.violations.slice(0, 3))}`);
    }
    return t?.state === 'complete' ? { state, t } : null;
  }, 120000, 500);
  const after = hostProcessUsage();
  const completedAt = Date.now();
  await lines.pull();
  const framesMeanwhile = lines.lines.filter((l) => l.seq > mark && isRelay('screen', 'screen.frame')(l.message)).length;
  const { state, t } = done;
  if (t.flowVersion !== 1) throw new StepFailed(`offer without flowVersion 1 (${t.flowVersion})`);
  if (t.largestChunk > 16384 || t.largestInFlight > 65536) {
    throw new StepFailed(`chunks of up to ${t.largestChunk} bytes, ${t.largestInFlight} bytes in flight`);
  }
  if (t.size !== FILE_BYTES || t.finishSha256 !== sha256) throw new StepFailed('file.finish digest is not the file\'s');
  await until(`the host did not show "${FILE_DONE}"`, async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_DONE));
  }, 10000, 300);
  summary.pictures.fileSent = await screenshot(path.join(o.out, 'file-sent.png'));
  const seconds = (t.finishedAt - t.offeredAt) / 1000;
  const wireBps = state.rate.averageBps;
  if (wireBps > FILE_RELAY_CEILING * 1.02) throw new StepFailed(`host file bytes at ${wireBps} B/s, above ${FILE_RELAY_CEILING}`);
  const cpuSeconds = before && after ? after.cpuSeconds - before.cpuSeconds : null;
  summary.figures.fileTransfer = {
    bytes: FILE_BYTES,
    seconds: Number(seconds.toFixed(1)),
    fileBytesPerSecond: Math.round(FILE_BYTES / seconds),
    wireBytesPerSecond: wireBps,
    wirePeakBytesPerSecond: state.rate.peakBps,
    ceiling: FILE_RELAY_CEILING,
    wireRatio: Number((wireBps / FILE_RELAY_CEILING).toFixed(3)),
    dropToCompleteSeconds: Number(((completedAt - dropped) / 1000).toFixed(1)),
    hostCpuPercent: cpuSeconds === null ? null : Number((cpuSeconds / ((completedAt - sendingFrom) / 1000) * 100).toFixed(1)),
    screenFramesMeanwhile: framesMeanwhile,
  };

  // The operator cancels the next file midway: the queued second file goes too.
  const second = path.join(folder, 'second.txt');
  fs.writeFileSync(second, 'queued behind the first file\n');
  await control.files({ type: 'dev.files.config', behaviour: { cancelAfterBytes: 65536 } });
  await dropOnMainWindow(o, dropper, [file, second]);
  await until('the host did not drop its queue after the operator\'s cancel', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes(FILE_CANCELLED) && c.text.includes('전송 대기 0개'));
  }, 30000, 300);
  await control.files({ type: 'dev.files.config', behaviour: { cancelAfterBytes: null } });
  const finalState = await control.files({ type: 'dev.files.state' });
  const offers = finalState.received.filter((p) => p.kind === 'file.offer' && p.route === 'relay').length;
  if (offers !== 2) throw new StepFailed(`${offers} offers: the queued file was offered after the cancel`);
  if (finalState.violations.length) throw new StepFailed(JSON.stringify(finalState.violations.slice(0, 3)));
  await managerCancelAct(o, control, lines, dropper, file, t.id, summary);
  // The customer closes the transfer window (it only hides) and the main
  // window goes back where it was during support.
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);
  await until('the transfer window did not hide', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win && !win.visible;
  }, 10000, 300);
  await lines.pull();
  const f = summary.figures.fileTransfer;
  return { note: `${(FILE_BYTES / 1048576).toFixed(0)} MiB in ${f.seconds} s, ${f.wireBytesPerSecond} B/s on the wire (${f.wireRatio} of ${FILE_RELAY_CEILING}), host CPU ${f.hostCpuPercent} %; the operator's cancel emptied the queue` };
}
