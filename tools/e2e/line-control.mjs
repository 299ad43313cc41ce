// A test's own line-protocol connection to the development server: one
// command at a time, each answered by the next line, which must be the
// command family's done answer ("dev.session.done", "dev.hostile.done", ...).
import tls from 'node:tls';

export class CommandFailed extends Error {}

export class LineControl {
  static async open(ca, port = 38444) {
    const c = new this();
    c.socket = tls.connect({ host: '127.0.0.1', port, ca, servername: 'localhost', minVersion: 'TLSv1.3' });
    c.buffer = '';
    c.waiting = [];
    c.socket.setEncoding('utf8');
    c.socket.on('data', (d) => {
      // Only the new text can hold the end of a line: an answer of many
      // megabytes (every line the host sent) is not rescanned per packet.
      const from = c.buffer.length;
      c.buffer += d;
      for (let n = c.buffer.indexOf('\n', from); n >= 0; n = c.buffer.indexOf('\n')) {
        const line = c.buffer.slice(0, n);
        c.buffer = c.buffer.slice(n + 1);
        c.waiting.shift()?.(JSON.parse(line));
      }
    });
    await new Promise((resolve, reject) => { c.socket.once('secureConnect', resolve); c.socket.once('error', reject); });
    c.chain = Promise.resolve();
    return c;
  }

  command(message) {
    const p = this.chain.then(() => new Promise((resolve) => {
      this.waiting.push(resolve);
      this.socket.write(`${JSON.stringify(message)}\n`);
    }));
    this.chain = p.catch(() => {});
    return p;
  }

  // A command of one family ("dev.session", "dev.hostile"): its done answer.
  async ask(message, family, Failure = CommandFailed) {
    const answer = await this.command(message);
    if (answer.type !== `${family}.done`) throw new Failure(`${message.type}: ${answer.reason ?? answer.type}`);
    return answer;
  }

  close() { this.socket.end(); }
}
