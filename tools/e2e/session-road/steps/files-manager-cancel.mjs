// The server's view of the file step, and the server manager's cancel.
import path from 'node:path';
import { StepFailed, until } from '../../road-waits.mjs';
import { newId } from '../../../devserver/operator/chat.mjs';
import { dropOnMainWindow } from '../desk.mjs';
import { FILE_BYTES } from '../fixtures.mjs';

// The host reports its file transfers at most once a second from the
// session's start on, in "file.status" lines numbered from 1 for each
// session, each number once; a report that waits for the one before it to go
// out is replaced by the next, so numbers can be left out. A report reaches
// the server some time after it was sent, and on a loaded machine several
// arrive together, so the gaps between arrivals say nothing of the host's
// pace. What holds however late they come: report n was made at least n - 1
// seconds after the session started (the server's "session.started" comes
// before the host's first report), so it cannot arrive sooner. A host that
// reports more often runs ahead of that bound within seconds. A little is
// allowed for the host's millisecond ticks.
const REPORT_SPACING_MS = 1000;
const TICK_ALLOWANCE_MS = 10;

// The session's reports in order, or a StepFailed for one that repeats or
// goes back in number or arrived sooner than the pace allows.
export function pacedReports(lines, sessionId, startedAt) {
  const reports = lines.lines.filter((l) => l.message.type === 'file.status' && l.message.sessionId === sessionId);
  reports.forEach((l, n) => {
    const { sequence } = l.message;
    const before = n ? reports[n - 1].message.sequence : 0;
    if (!(sequence > before)) throw new StepFailed(`file.status #${sequence} after #${before}`);
    const sent = l.time - startedAt;
    if (sent < (sequence - 1) * (REPORT_SPACING_MS - TICK_ALLOWANCE_MS)) {
      throw new StepFailed(`file.status #${sequence} arrived ${sent} ms after the session started: more than one a second`);
    }
  });
  return reports;
}

// The server's view of the file act: the host's file.status reports of the
// session come at most once a second (above) and show the sent file
// "completed"; then the server manager cancels
// a third sending midway, a repeat of the command gets the same answer
// without a second cancel, and a cancel of the completed file is answered
// "completed".
export async function managerCancelAct(o, control, lines, dropper, file, completedId, summary) {
  await lines.pull();
  const { requests } = await control.session({ type: 'dev.session.state' });
  const session = requests.find((q) => q.state === 'started');
  if (!session) throw new StepFailed('no started session on the server');
  const { sessionId, startedAt } = session;
  const reports = pacedReports(lines, sessionId, startedAt);
  if (!reports.length) throw new StepFailed('no file.status reached the server');
  const ended = reports.find((l) => l.message.transfers.some((x) => x.id === completedId && x.state === 'completed' &&
    x.direction === 'send' && x.transferred === FILE_BYTES && x.confirmed && !x.saved && x.route === 'relay' && x.limitBps === 131072));
  if (!ended) throw new StepFailed('no file.status shows the sent file completed');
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
  summary.figures.fileStatusReports = pacedReports(lines, sessionId, startedAt).length;
}
