// Folders each way in a second session on the direct route.
import fs from 'node:fs';
import path from 'node:path';
import { createHash, randomBytes } from 'node:crypto';
import { StepFailed, until } from '../../road-waits.mjs';
import { udpDropReport, udpReceiveBufferDrops } from '../../udp-drops.mjs';
import { directPathSummary, untilReadyOnAttempt1 } from '../direct-path-state.mjs';
import { buildDropper, centre, clickAt, dropOnMainWindow, findWindow, screenshot, waitWindow, wine, windowsOf } from '../desk.mjs';
import { MAIN_TITLE, OPERATOR, REQUEST_BOX } from '../fixtures.mjs';
import { pacedReports } from './files-manager-cancel.mjs';

export default {
  id: 'folder',
  name: 'a second session without the file relay: the customer drops a folder on the main window and the operator sends one; each arrives whole over the direct data channel, SHA-256 checked',
  needs: 'register',
  run: ({ o, control, lines, summary }) => folderAct(o, control, lines, summary),
};

// The folder act: a second support session that offers folders and not the
// file relay, on the direct route. The customer drops a three-level tree of
// 20 files with Hangul names on the main window and the operator receives
// it; the operator sends one back, which lands in Downloads\VLN Remote
// Support under the next free name. Each file is compared by SHA-256 with
// the one sent.
async function folderAct(o, control, lines, summary) {
  const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
  await control.session({ type: 'dev.session.config', autoAccept: false, directTransport: true,
    started: { folderTransferVersion: 1, fileStatusVersion: 1, directRetryVersion: 1, directAttempt: 1,
      directAttemptNonce: randomBytes(16).toString('hex') } });
  await control.direct({ type: 'dev.direct.config', enabled: true, behaviour: { commit: false } });
  await lines.pull();
  const mark = lines.last;
  const card = await waitWindow(o.desk, MAIN_TITLE, OPERATOR.name, 15000, 'the operator card');
  await clickAt(...centre(card));
  const ok = await until('the request prompt did not appear', async () =>
    (await findWindow(o.desk, REQUEST_BOX, '확인')) ?? (await findWindow(o.desk, REQUEST_BOX, 'OK')), 10000, 200);
  await clickAt(...centre(ok));
  await lines.waitFor('host.request', (m) => m.type === 'host.request', { after: mark });
  const { sessionId } = await control.session({ type: 'dev.session.accept' });
  await lines.waitFor('session.accept', (m) => m.type === 'session.accept' && m.sessionId === sessionId, { after: mark });
  const state = async () => (await control.direct({ type: 'dev.direct.state', sessionId })).state;
  await untilReadyOnAttempt1(state);
  await control.direct({ type: 'dev.direct.act', sessionId, do: 'commit' });
  await until('no frame arrived over the data channel', async () => (await state()).screenMessagesAll >= 1, 15000, 50);
  const folderState = async () => (await control.direct({ type: 'dev.direct.folder.state', sessionId })).state;
  // Where a folder that does not arrive stands: the operator's side of it,
  // the direct path, the host's newest file.status, and the datagrams that
  // found a full socket buffer meanwhile.
  const dropsBefore = udpReceiveBufferDrops();
  const whereItStands = async (err) => {
    const [folders, direct] = await Promise.all([folderState(), state()]).catch(() => [null, null]);
    const report = lines.lines.filter((l) => l.message.type === 'file.status' && l.message.sessionId === sessionId).pop();
    const side = (f) => f && { state: f.state, manifest: `${f.received ?? f.manifestBytes}/${f.manifestBytes}`,
      files: f.files?.length ?? f.next };
    throw new StepFailed(`${err.message} (the operator's side: ${JSON.stringify({ incoming: side(folders?.incoming),
      outgoing: side(folders?.outgoing), files: folders && folders.files.incoming.map((t) => `${t.name} ${t.state}`),
      payloads: folders?.files.received.length })}; the direct path: ${directPathSummary(direct)}; the host's file.status #${report?.message.sequence}: ` +
      `${JSON.stringify(report?.message.transfers.map((t) => `${t.name} ${t.direction} ${t.state} ${t.transferred}/${t.size}`))}; ` +
      `${udpDropReport(dropsBefore)})`);
  };

  // The customer's folder, dropped on the main window.
  const dropper = await buildDropper(o);
  const base = path.join(process.env.WINEPREFIX, 'drive_c', 'vln-e2e-folder');
  fs.rmSync(base, { recursive: true, force: true });
  const root = path.join(base, '고객 폴더');
  // Three levels, 20 files (one of them empty), Hangul names.
  const tree = [{ path: '사진', directory: true }, { path: '사진/깊은 곳', directory: true },
    { path: '사진/깊은 곳/더 깊은 곳', directory: true }, { path: '문서', directory: true }];
  const fileNames = ['여름 바다.jpg', '메모.txt', '보고서 초안.docx', '목록.csv', '그림.png'];
  const fileFolders = ['', '사진', '사진/깊은 곳', '사진/깊은 곳/더 깊은 곳'];
  for (let i = 0; i < 20; i++) {
    const dir = fileFolders[i % fileFolders.length];
    const name = `${i + 1} ${fileNames[i % fileNames.length]}`;
    tree.push({ path: dir ? `${dir}/${name}` : name, bytes: i === 7 ? Buffer.alloc(0) : randomBytes(2000 + i * 9000) });
  }
  for (const e of tree) {
    const full = path.join(root, ...e.path.split('/'));
    if (e.directory) fs.mkdirSync(full, { recursive: true });
    else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, e.bytes);
    }
  }
  const bytesOf = (entries) => entries.reduce((n, e) => n + (e.bytes?.length ?? 0), 0);
  const outStarted = Date.now();
  await dropOnMainWindow(o, dropper, [root]);
  const fromHost = await until('the operator did not receive the customer\'s folder', async () => {
    await lines.pull();
    const st = await folderState();
    if (st.violations.length || ['refused', 'cancelled'].includes(st.incoming?.state)) {
      throw new StepFailed(`folder ${st.incoming?.state}: ${JSON.stringify(st.violations.slice(0, 3))}`);
    }
    return st.incoming?.state === 'complete' ? st.incoming : null;
  }, 120000, 300).catch(whereItStands);
  const outMs = Date.now() - outStarted;
  if (fromHost.name !== '고객 폴더') throw new StepFailed(`the folder came as "${fromHost.name}"`);
  // The host walks each folder in the order its file system lists it: each
  // file is matched by its path.
  const byPath = new Map(fromHost.entries.map((e, i) => [e.path, i]));
  for (const e of tree.filter((x) => !x.directory)) {
    const got = fromHost.files.find((f) => f.entry === byPath.get(e.path));
    if (!got || got.sha256 !== sha(e.bytes)) throw new StepFailed(`${e.path} did not arrive as it is`);
  }
  if (fromHost.entries.length !== tree.length) throw new StepFailed(`${fromHost.entries.length} entries, not ${tree.length}`);

  // The operator's folder to the customer.
  const user = process.env.USER || 'root';
  const receive = path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'Downloads', 'VLN Remote Support');
  const sent = [
    { path: '설명서', directory: true }, { path: '설명서/설치 안내.txt', bytes: Buffer.from('설치 순서\n1. 실행\n') },
    { path: '설명서/그림', directory: true }, { path: '설명서/그림/화면.png', bytes: randomBytes(120000) },
    { path: 'tool.bin', bytes: randomBytes(40000) },
  ];
  // "상담 자료" and "상담 자료 (1)" are taken: the folder lands under the
  // next free name.
  for (const taken of ['상담 자료', '상담 자료 (1)', '상담 자료 (2)']) fs.rmSync(path.join(receive, taken), { recursive: true, force: true });
  fs.mkdirSync(path.join(receive, '상담 자료'), { recursive: true });
  fs.mkdirSync(path.join(receive, '상담 자료 (1)'), { recursive: true });
  const landed = '상담 자료 (2)';
  const inStarted = Date.now();
  await control.direct({ type: 'dev.direct.folder.send', sessionId, root: '상담 자료',
    entries: sent.map((e) => ({ path: e.path, directory: !!e.directory, base64: e.bytes?.toString('base64') })) });
  const toHost = await until('the host did not complete the operator\'s folder', async () => {
    await lines.pull();
    const st = await folderState();
    if (st.outgoing?.state === 'cancelled') throw new StepFailed(`the host cancelled the folder (${st.outgoing.reason})`);
    return st.outgoing?.state === 'complete' ? st.outgoing : null;
  }, 120000, 300).catch(whereItStands);
  const inMs = Date.now() - inStarted;
  for (const e of sent) {
    const full = path.join(receive, landed, ...e.path.split('/'));
    if (e.directory ? !fs.statSync(full, { throwIfNoEntry: false })?.isDirectory()
                    : !fs.existsSync(full) || sha(fs.readFileSync(full)) !== sha(e.bytes)) {
      throw new StepFailed(`${e.path} is not in Downloads\\VLN Remote Support\\${landed} as sent`);
    }
  }
  for (const taken of ['상담 자료', '상담 자료 (1)']) {
    if (fs.readdirSync(path.join(receive, taken)).length) throw new StepFailed(`the taken folder "${taken}" was written into`);
  }
  await until('the transfer window did not show the received folder', async () => {
    const [win] = await windowsOf(o.desk, 'VLNDirectFileTransfer');
    return win?.children.some((c) => c.text.includes('폴더 수신을 완료했습니다.'));
  }, 10000, 300);
  summary.pictures.folderReceived = await screenshot(path.join(o.out, 'folder-received.png'));
  summary.figures.folders = {
    toOperator: { entries: tree.length, bytes: bytesOf(tree), ms: outMs },
    toCustomer: { entries: sent.length, bytes: bytesOf(sent), ms: inMs, finishes: toHost.finishes },
  };

  // This session's file.status reports are numbered afresh and paced from
  // its own start.
  await lines.pull();
  const { startedAt } = (await control.session({ type: 'dev.session.state' })).requests.find((q) => q.sessionId === sessionId);
  if (!pacedReports(lines, sessionId, startedAt).length) throw new StepFailed('no file.status of the second session');

  // The second session ends; the host goes back to the operator list.
  await wine([o.desk, 'close', 'VLNDirectFileTransfer']).catch(() => {});
  const ended = lines.last;
  await control.session({ type: 'dev.session.end' });
  await lines.waitFor('a new operator list request', (m) => m.type === 'host.operators.list', { after: ended, timeoutMs: 30000 });
  const f = summary.figures.folders;
  return { note: `to the operator ${f.toOperator.entries} entries, ${f.toOperator.bytes} bytes in ${f.toOperator.ms} ms; ` +
    `to the customer ${f.toCustomer.entries} entries, ${f.toCustomer.bytes} bytes in ${f.toCustomer.ms} ms` };
}
