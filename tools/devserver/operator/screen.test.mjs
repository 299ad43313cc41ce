// The simulated operator's screen on the session road: a scripted host
// registers, starts a support session and relays announcements and frames of
// every form; the operator's canvas, its acknowledgements (relayed back to
// the host) and its rule checks are read through the test commands.
//   node --test tools/devserver/operator/screen.test.mjs
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:tls';
import { fileURLToPath } from 'node:url';
import jpeg from 'jpeg-js';
import { PNG } from 'pngjs';
import { ScreenStream } from './screen.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'vln-screen-operator-'));
let server;
let port;

class Line {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.queue = [];
    this.waiters = [];
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      this.buffer += chunk;
      let i;
      while ((i = this.buffer.indexOf('\n')) >= 0) {
        const message = JSON.parse(this.buffer.slice(0, i));
        this.buffer = this.buffer.slice(i + 1);
        const w = this.waiters.findIndex((x) => x.match(message));
        if (w >= 0) this.waiters.splice(w, 1)[0].resolve(message);
        else this.queue.push(message);
      }
    });
  }

  static open() {
    return new Promise((resolve, reject) => {
      const socket = connect({ host: '127.0.0.1', port, servername: 'localhost',
        ca: readFileSync(join(work, 'pki', 'ca.pem')) }, () => resolve(new Line(socket)));
      socket.on('error', reject);
    });
  }

  send(message) {
    this.socket.write(`${JSON.stringify(message)}\n`);
  }

  next(match, timeoutMs = 5000) {
    const i = this.queue.findIndex(match);
    if (i >= 0) return Promise.resolve(this.queue.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        const k = this.waiters.indexOf(waiter);
        if (k >= 0) {
          this.waiters.splice(k, 1);
          reject(new Error('timeout'));
        }
      }, timeoutMs);
    });
  }

  async command(message) {
    this.send(message);
    const answer = await this.next((m) => /^dev\.\w+\.(done|failed)$/.test(m.type));
    if (answer.type.endsWith('failed')) throw new Error(answer.reason);
    return answer;
  }

  close() {
    this.socket.destroy();
  }
}

function picture(width, height, colour) {
  const data = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) data.set([...colour, 255], i * 4);
  return { width, height, data };
}
const png = (img) => PNG.sync.write(img).toString('base64');
const jpg = (img) => Buffer.from(jpeg.encode(img, 95).data).toString('base64');

before(async () => {
  server = spawn(process.execPath, [join(here, 'screen-devserver.mjs'), '--port', '0', '--api-port', '0',
    '--crl-port', '0', '--pki', join(work, 'pki'), '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
  port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', () => reject(new Error('server ended')));
  });
});

after(() => {
  server?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

test('frames of every form become the operator canvas and previews and tiles are acknowledged', async () => {
  const control = await Line.open();
  await control.command({ type: 'dev.session.config', autoAccept: true });
  const host = await Line.open();
  host.send({ type: 'host.register', protocol: 'vln-remote-v1', directTransport: 1, directRetryVersion: 1,
    fileRelayVersion: 1, folderTransferVersion: 1, fileStatusVersion: 1, fileControlVersion: 1, rebootResume: 0,
    clientVersion: '2.3.9', deviceName: 'test-pc', deviceId: randomBytes(32).toString('hex'),
    deviceSecret: randomBytes(32).toString('hex') });
  await host.next((m) => m.type === 'host.registered');
  host.send({ type: 'host.request', operatorId: '3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31', consent: true });
  const offered = await host.next((m) => m.type === 'session.requested');
  host.send({ type: 'session.accept', requestId: offered.requestId, sessionId: offered.sessionId });
  await host.next((m) => m.type === 'session.started');
  const { sessionId } = offered;
  const relay = (channel, payload) => host.send({ type: 'relay', channel, payload });
  const token = 'a'.repeat(64);
  const frame = (sequence, encoding, extra) => ({ kind: 'screen.frame', sequence, encoding, originalWidth: 512,
    originalHeight: 256, frameWidth: 512, frameHeight: 256, monitorIndex: 0, desktop: 'normal', captureToken: token,
    ...extra });
  const state = () => control.command({ type: 'dev.screen.state', stream: sessionId });

  relay('control', { kind: 'screen.capture.state', state: 'ready', message: '', firstSequence: 0, captureToken: token });
  relay('screen', frame(0, 'jpeg', { jpegBase64: jpg(picture(512, 256, [200, 10, 10])) }));
  relay('screen', frame(1, 'anchor208', { anchorSequence: 1, jpegBase64: png(picture(512, 256, [0, 0, 255])),
    cursor208: { visible: false } }));
  relay('screen', frame(2, 'patch208', { anchorSequence: 1, patchRect: { x: 64, y: 0, width: 64, height: 64 },
    jpegBase64: png(picture(64, 64, [0, 255, 0])), cursor208: { visible: false } }));
  // The host's connection and the test's are separate: the server may not
  // have read the host's frames yet.
  const settled = async (done) => {
    let st = await state();
    for (const end = Date.now() + 10000; !done(st) && Date.now() < end; st = await state()) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return st;
  };
  let s = await settled((st) => st.lastSequence >= 2);
  assert.deepEqual(s.violations, []);
  assert.equal(s.counts.patch208, 1);

  relay('screen', frame(3, 'preview210', { canvasWidth: 512, canvasHeight: 256, frameId: 3, encodedWidth: 256,
    encodedHeight: 128, jpegBase64: jpg(picture(256, 128, [255, 255, 255])), cursor208: { visible: false } }));
  const previewAck = await host.next((m) => m.type === 'relay' && m.payload?.clarity210Ack);
  assert.equal(previewAck.sessionId, sessionId);
  assert.deepEqual(previewAck.payload, { kind: 'screen.options', expectedDesktop: 'normal', captureToken: token,
    clarity210Ack: { frameId: 3, preview: true, tiles: [] } });
  relay('screen', frame(4, 'tile210', { canvasWidth: 512, canvasHeight: 256, frameId: 3, jpegBase64: '',
    cursor208: { visible: false },
    tiles210: [{ id: 1, x: 256, y: 0, width: 256, height: 256, pngBase64: png(picture(256, 256, [9, 9, 9])) }] }));
  const tileAck = await host.next((m) => m.type === 'relay' && m.payload?.clarity210Ack?.preview === false);
  assert.deepEqual(tileAck.payload.clarity210Ack, { frameId: 3, preview: false, tiles: [1] });

  await control.command({ type: 'dev.screen.save', stream: sessionId, path: join(work, 'canvas.png') });
  const canvas = PNG.sync.read(readFileSync(join(work, 'canvas.png')));
  const at = (x, y) => [...canvas.data.subarray((y * 512 + x) * 4, (y * 512 + x) * 4 + 3)];
  assert.deepEqual(at(10, 10), [255, 255, 255]);  // the preview, scaled up
  assert.deepEqual(at(300, 10), [9, 9, 9]);       // the lossless tile

  // A frame of a stream that was never announced, and a sequence going back.
  relay('screen', frame(5, 'jpeg', { captureToken: 'b'.repeat(64), jpegBase64: jpg(picture(512, 256, [0, 0, 0])) }));
  relay('screen', frame(4, 'jpeg', { jpegBase64: jpg(picture(512, 256, [0, 0, 0])) }));
  s = await settled((st) => st.violations.length >= 2);
  assert.match(s.violations[0], /not announced/);
  assert.match(s.violations[1], /sequence 4 after 4/);
  host.close();
  control.close();
});

// Whole pictures that arrive faster than they can be decoded (here in one
// burst, as one read of a busy connection brings them) are not queued: the
// first goes to the painter at once, of those that wait behind it only the
// newest is drawn, the others are counted as undecoded, and every frame is
// still counted and checked.
test('a burst of whole pictures draws only the newest and counts the rest', async () => {
  const stream = new ScreenStream('burst', () => {});
  const token = 'c'.repeat(64);
  stream.onControl({ kind: 'screen.capture.state', state: 'ready', message: '', firstSequence: 0, captureToken: token });
  await stream.settled();
  const colours = [[200, 0, 0], [0, 200, 0], [0, 0, 200], [90, 90, 90], [10, 250, 10]];
  const replies = [];
  colours.forEach((colour, sequence) => {
    stream.onFrame({ kind: 'screen.frame', sequence, encoding: sequence % 2 ? 'png' : 'jpeg',
      frameWidth: 64, frameHeight: 32, captureToken: token,
      jpegBase64: sequence % 2 ? png(picture(64, 32, colour)) : jpg(picture(64, 32, colour)) }, (ack) => replies.push(ack));
  });
  const s = await stream.state();
  assert.equal(s.undecoded, colours.length - 2);
  assert.deepEqual(s.counts, { jpeg: 3, png: 2 });
  assert.equal(s.lastSequence, colours.length - 1);
  assert.deepEqual(s.violations, []);
  assert.deepEqual(replies, []);
  const pixel = async () => {
    const file = join(work, 'burst.png');
    await stream.save(file);
    return [...PNG.sync.read(readFileSync(file)).data.subarray(0, 3)];
  };
  const px = await pixel();
  for (let k = 0; k < 3; k++) assert.ok(Math.abs(px[k] - colours[4][k]) <= 8, `pixel ${px} is not the newest picture`);

  // The next picture, once the painter is free again, is drawn.
  stream.onFrame({ kind: 'screen.frame', sequence: 5, encoding: 'png', frameWidth: 64, frameHeight: 32,
    captureToken: token, jpegBase64: png(picture(64, 32, [1, 2, 3])) });
  assert.deepEqual(await pixel(), [1, 2, 3]);
  assert.equal((await stream.state()).undecoded, colours.length - 2);
});

// A picture that cannot be decoded is a decode error and a violation, and
// the preview it belongs to is not acknowledged; the pictures after it are
// drawn.
test('a broken picture is counted and not acknowledged', async () => {
  const stream = new ScreenStream('broken', () => {});
  const token = 'd'.repeat(64);
  stream.onControl({ kind: 'screen.capture.state', state: 'ready', message: '', firstSequence: 0, captureToken: token });
  const replies = [];
  const preview = (sequence, jpegBase64) => stream.onFrame({ kind: 'screen.frame', sequence, encoding: 'preview210',
    frameId: sequence, canvasWidth: 64, canvasHeight: 32, frameWidth: 64, frameHeight: 32, captureToken: token, jpegBase64 },
  (ack) => replies.push(ack.clarity210Ack.frameId));
  preview(0, Buffer.from('not a picture').toString('base64'));
  preview(1, jpg(picture(64, 32, [0, 0, 0])));
  const s = await stream.state();
  assert.equal(s.decodeErrors, 1);
  assert.match(s.violations[0], /^frame 0 \(preview210\): not a JPEG or PNG picture$/);
  assert.deepEqual(replies, [1]);
  assert.deepEqual(s.canvas, { width: 64, height: 32 });
});
