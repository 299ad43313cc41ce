// A test's own line-protocol connection to the development server: one
// command at a time, each answered by the next line, which must be the
// command family's done answer ("dev.session.done", "dev.hostile.done", ...).
// With answerMs, a command that gets no answer within that time (a server
// too busy to answer) fails, and so does every later one: an answer that
// came late would otherwise be taken for the next command's. A connection
// the server closed fails its waiting and later commands at once.
import tls from 'node:tls';

export class CommandFailed extends Error {}

export class LineControl {
  // answerMs 0: a command waits as long as its answer takes.
  static async open(ca, port = 38444, { answerMs = 0 } = {}) {
    const c = new this();
    c.socket = tls.connect({ host: '127.0.0.1', port, ca, servername: 'localhost', minVersion: 'TLSv1.3' });
    c.buffer = '';
    c.waiting = [];
    c.broken = '';
    c.answerMs = answerMs;
    c.socket.setEncoding('utf8');
    c.socket.on('data', (d) => {
      // Only the new text can hold the end of a line: an answer of many
      // megabytes (every line the host sent) is not rescanned per packet.
      const from = c.buffer.length;
      c.buffer += d;
      for (let n = c.buffer.indexOf('\n', from); n >= 0; n = c.buffer.indexOf('\n')) {
        const line = c.buffer.slice(0, n);
        c.buffer = c.buffer.slice(n + 1);
        c.waiting.shift()?.answered(JSON.parse(line));
      }
    });
    await new Promise((resolve, reject) => { c.socket.once('secureConnect', resolve); c.socket.once('error', reject); });
    c.socket.on('error', (err) => c.#fail(`the connection to the development server failed: ${err.message}`));
    c.socket.on('close', () => c.#fail('the development server closed the connection'));
    c.chain = Promise.resolve();
    return c;
  }

  #fail(reason) {
    if (!this.broken) this.broken = reason;
    for (const w of this.waiting.splice(0)) w.failed(new CommandFailed(this.broken));
    this.socket.destroy();
  }

  command(message, { answerMs = this.answerMs } = {}) {
    const p = this.chain.then(() => new Promise((resolve, reject) => {
      if (this.broken) return reject(new CommandFailed(`${message.type}: ${this.broken}`));
      const timer = answerMs > 0
        ? setTimeout(() => this.#fail(`${message.type}: no answer within ${answerMs} ms`), answerMs) : null;
      const settle = (fn) => (v) => { clearTimeout(timer); fn(v); };
      this.waiting.push({ answered: settle(resolve), failed: settle(reject) });
      this.socket.write(`${JSON.stringify(message)}\n`);
    }));
    this.chain = p.catch(() => {});
    return p;
  }

  // A command of one family ("dev.session", "dev.hostile"): its done answer.
  async ask(message, family, Failure = CommandFailed) {
    let answer;
    try {
      answer = await this.command(message);
    } catch (err) {
      throw new Failure(err.message);
    }
    if (answer.type !== `${family}.done`) throw new Failure(`${message.type}: ${answer.reason ?? answer.type}`);
    return answer;
  }

  close() {
    this.broken ||= 'closed by the test';
    this.socket.end();
  }
}
