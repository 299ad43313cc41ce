// The server's view of the file step, and the server manager's cancel.
import path from 'node:path';
import { StepFailed, until } from '../../road-waits.mjs';
import { newId } from '../../../devserver/operator/chat.mjs';
import { dropOnMainWindow } from '../desk.mjs';
import { FILE_BYTES } from '../fixtures.mjs';

// The server's view of the file act: the host's file.status reports come at
// most once a second, numbered 1, 2, ... without a gap, and the sent file
// ends "completed"; then the server manager cancels a third sending midway,
// a repeat of the command gets the same answer without a second cancel, and
// a cancel of the completed file is answered "completed".
export async function managerCancelAct(o, control, lines, dropper, file, completedId, summary) {
  await lines.pull();
  const reports = lines.lines.filter((l) => l.message.type === 'file.status');
  if (!reports.length) throw new StepFailed('no file.status reached the server');
  reports.forEach((l, n) => {
    if (l.message.sequence !== n + 1) throw new StepFailed(`file.status #${n + 1} has sequence ${l.message.sequence}`);
    // Times are the server's arrival times. The host sends them 1000 ms
    // apart at least, so two gaps in a row span 2000 ms as sent; a report
    // that arrived late by d shortens that to 2000 - d, and under load d
    // reaches several hundred ms. Less than 1000 ms is a burst whatever the
    // delays were (the rate over the whole act is checked below).
    if (n >= 2 && l.time - reports[n - 2].time < 1000) {
      throw new StepFailed(`three file.status within ${l.time - reports[n - 2].time} ms`);
    }
  });
  const span = reports.length > 1 ? reports[reports.length - 1].time - reports[0].time : 0;
  if (reports.length > 2 && span / (reports.length - 1) < 950) {
    throw new StepFailed(`${reports.length} file.status in ${span} ms`);
  }
  const ended = reports.find((l) => l.message.transfers.some((x) => x.id === completedId && x.state === 'completed' &&
    x.direction === 'send' && x.transferred === FILE_BYTES && x.confirmed && !x.saved && x.route === 'relay' && x.limitBps === 131072));
  if (!ended) throw new StepFailed('no file.status shows the sent file completed');
  const sessionId = reports[0].message.sessionId;
  const command = (transferId, commandId) => control.session({ type: 'dev.session.send', message:
    { type: 'file.cancel.request', sessionId, transferId, commandId } });
  const answer = async (commandId, after) => (await lines.waitFor('file.cancel.result',
    (m) => m.type === 'file.cancel.result' && m.commandId === commandId, { after, timeoutMs: 10000 })).message.result;

  let mark = lines.last;
  await dropOnMainWindow(o, dropper, [file]);
  const third = await until('the third sending did not get going', async () => {
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.filter((x) => x.name === path.basename(file)).pop();
    return t && t.id !== completedId && t.received >= 65536 && t.state !== 'cancelled' ? t : null;
  }, 30000, 200);
  const commandId = newId();
  await command(third.id, commandId);
  const first = await answer(commandId, mark);
  if (first !== 'cancelled') throw new StepFailed(`manager cancel answered ${first}`);
  const cancelled = await until('the operator was not told of the manager\'s cancel', async () => {
    const state = await control.files({ type: 'dev.files.state' });
    const t = state.incoming.find((x) => x.id === third.id);
    return t?.state === 'cancelled' ? t : null;
  }, 10000, 200);
  if (cancelled.cancelReason !== 'manager_cancelled') throw new StepFailed(`file.cancel reason ${cancelled.cancelReason}`);
  mark = lines.last;
  await command(third.id, commandId);
  const repeat = await answer(commandId, mark);
  const other = newId();
  await command(completedId, other);
  const done = await answer(other, mark);
  if (repeat !== 'cancelled' || done !== 'completed') throw new StepFailed(`repeat ${repeat}, completed file ${done}`);
  await until('no file.status shows the manager\'s cancel', async () => {
    await lines.pull();
    return lines.lines.some((l) => l.seq > mark && l.message.type === 'file.status' &&
      l.message.transfers.some((x) => x.id === third.id && x.state === 'cancelled'));
  }, 10000, 300);
  summary.figures.fileStatusReports = lines.lines.filter((l) => l.message.type === 'file.status').length;
}
