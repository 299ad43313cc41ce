// The host's lines as the server's record of the session road holds them.
import { StepFailed, beforeDeadline, sleep } from '../road-waits.mjs';

export const isRelay = (channel, kind) => (m) => m.type === 'relay' && m.channel === channel && (!kind || m.payload?.kind === kind);

// Every line the host sent, in order, pulled from the road's record.
// hostExit() is the host's exit code once it ended, else null: waits stop
// at once then.
export class HostLines {
  constructor(control, hostExit) {
    this.control = control;
    this.hostExit = hostExit;
    this.lines = [];
    this.last = 0;
  }

  // The lines after the last pulled; the screen frames' pictures only until
  // one is kept.
  async pull() {
    const { lines, last } = await this.control.session({ type: 'dev.session.lines', after: this.last,
      pictures: !this.pictureKept });
    this.last = last;
    for (const l of lines) this.keep(l);
    return lines;
  }

  // A screen frame keeps its picture's size; only the first one keeps the
  // picture (the road saves it), so a long changing screen does not pile up
  // every picture in this process (nor, once one is kept, bring them here).
  keep(line) {
    const p = isRelay('screen', 'screen.frame')(line.message) ? line.message.payload : null;
    if (p && typeof p.jpegBase64 === 'string') {
      p.jpegBytes = Buffer.byteLength(p.jpegBase64, 'base64');
      if (this.pictureKept) delete p.jpegBase64;
      this.pictureKept = true;
    }
    this.lines.push(line);
  }

  // The first line (after seq `after`) that `match` accepts, polling the record.
  async waitFor(what, match, { after = 0, timeoutMs = 20000 } = {}) {
    const end = Date.now() + timeoutMs;
    const late = `no ${what} from the host within ${timeoutMs} ms`;
    for (;;) {
      const found = this.lines.find((l) => l.seq > after && match(l.message));
      if (found) return found;
      if (Date.now() > end) throw new StepFailed(late);
      const ended = this.hostExit();
      if (ended !== null) throw new StepFailed(`no ${what}: the host ended with exit code ${ended}`);
      await beforeDeadline(this.pull(), end, late);
      await sleep(100);
    }
  }

  payloads(kind, after = 0) {
    return this.lines.filter((l) => l.seq > after && l.message.type === 'relay' && l.message.payload?.kind === kind);
  }
}
