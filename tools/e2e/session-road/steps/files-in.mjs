// Files from the operator to the customer, and the offers the host refuses.
import fs from 'node:fs';
import path from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { StepFailed, sleep, until } from '../../road-waits.mjs';
import { screenshot, wine, windowsOf } from '../desk.mjs';
import { RECEIVE_BYTES } from '../fixtures.mjs';

const RECEIVED_DONE = '파일 저장·Windows 보안 확인·최종 SHA256 일치 완료';

export default {
  id: 'files-in',
  name: 'operator sends report.pdf twice; both land byte-identical in Downloads\\VLN Remote Support; a bad name, a file over 64 GiB and a wrong digest are refused',
  needs: 'request',
  run: ({ o, control, lines, summary }) => receiveAct(o, control, lines, summary),
};

// The receiving act: the simulated operator sends files to the customer.
// The host spaces the offers it answers 3 s apart, so each offer waits for that.
async function receiveAct(o, control, lines, summary) {
  const user = process.env.USER || 'root';
  const downloads = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads');
  // A fresh prefix links Downloads to the Unix home: make it a folder of its own.
  if (fs.lstatSync(downloads, { throwIfNoEntry: false })?.isSymbolicLink()) fs.unlinkSync(downloads);
  fs.mkdirSync(downloads, { recursive: true });
  const folder = path.join(downloads, 'VLN Remote Support');
  fs.rmSync(folder, { recursive: true, force: true });
  const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
  let lastOffer = 0;
  const offer = async (request) => {
    const wait = lastOffer + 3200 - Date.now();
    if (wait > 0) await sleep(wait);
    lastOffer = Date.now();
    return (await control.files({ type: 'dev.files.offer', ...request })).id;
  };
  const settled = (id, what) => until(`the host did not answer ${what}`, async () => {
    await lines.pull();
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.outgoing.find((x) => x.id === id);
    return t && ['complete', 'cancelled', 'digest-mismatch'].includes(t.state) ? t : null;
  }, 60000, 300);

  const bytes = randomBytes(RECEIVE_BYTES);
  const base64 = bytes.toString('base64');
  const started = Date.now();
  const first = await offer({ name: 'report.pdf', base64 });
  const firstDone = await settled(first, 'the first report.pdf');
  const seconds = (Date.now() - started) / 1000;
  const second = await offer({ name: 'report.pdf', base64 });
  const secondDone = await settled(second, 'the second report.pdf');
  for (const t of [firstDone, secondDone]) {
    if (t.state !== 'complete') throw new StepFailed(`report.pdf ended ${t.state} (${t.cancelReason ?? ''})`);
  }
  for (const name of ['report.pdf', 'report (1).pdf']) {
    const saved = path.join(folder, name);
    if (!fs.existsSync(saved)) throw new StepFailed(`${name} is not in Downloads\\VLN Remote Support`);
    if (sha(fs.readFileSync(saved)) !== sha(bytes)) throw new StepFailed(`${name} is not the file sent`);
  }

  await until('the transfer window did not list the received files', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes('최근 받은 파일:') && c.text.includes('report (1).pdf') &&
      c.text.includes(RECEIVED_DONE));
  }, 15000, 300);
  summary.pictures.fileReceived = await screenshot(path.join(o.out, 'file-received.png'));
  // Refusals: offers of a name that is no safe file name and of a size over
  // 64 GiB break the message rules and are never answered; a wrong digest
  // at the finish cancels and leaves no partial file.
  const badName = await control.files({ type: 'dev.files.offer', name: 'CON.txt', base64: 'AAAA' });
  const tooBig = await control.files({ type: 'dev.files.offer', name: 'huge.bin', base64: '', size: 68719476737 });
  const broken = await offer({ name: 'broken.bin', base64, misbehave: 'digest' });
  const brokenDone = await settled(broken, 'the file with a wrong digest');
  if (brokenDone.state !== 'cancelled') throw new StepFailed(`the wrong digest ended ${brokenDone.state}`);
  const state = await control.files({ type: 'dev.files.state' });
  for (const [what, id] of [['CON.txt', badName.id], ['64 GiB + 1', tooBig.id]]) {
    const ignored = state.outgoing.find((x) => x.id === id);
    if (ignored.answers.length) throw new StepFailed(`the offer of ${what} was answered: ${ignored.answers[0].kind}`);
  }
  const left = fs.readdirSync(folder).sort();
  if (left.join('|') !== 'report (1).pdf|report.pdf') throw new StepFailed(`the receive folder holds ${left.join(', ')}`);

  // The server heard of both saves.
  await lines.pull();
  const savedReports = new Set(lines.lines.filter((l) => l.message.type === 'file.status')
    .flatMap((l) => l.message.transfers)
    .filter((x) => x.direction === 'receive' && x.state === 'completed' && x.saved === true)
    .map((x) => x.id));
  if (!savedReports.has(first) || !savedReports.has(second)) throw new StepFailed('file.status never reported both saves');
  summary.figures.fileReceive = {
    bytes: RECEIVE_BYTES, seconds: Number(seconds.toFixed(1)), verifying: firstDone.verifying ?? 0,
    savedAs: 'report.pdf, report (1).pdf (SHA-256 equal)',
  };
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']);
  await wine([o.desk, 'minimize', 'vlnNativeHost']);
  return { note: `report.pdf and "report (1).pdf" byte-identical (${RECEIVE_BYTES} B in ${seconds.toFixed(1)} s); CON.txt and 64 GiB + 1 never answered, a wrong digest cancelled, no .vln-* left` };
}
