// The simulated operator's screen: it decodes every "screen.frame" the host
// sends (classic jpeg/jpeg-hq/png, perf208 anchor208/patch208/jpeg/cursor208,
// clarity210 preview210/tile210/cursor210), keeps the picture as an RGBA
// canvas, checks the capture-token and sequence rules against the host's
// "screen.capture.state" announcements, and acknowledges clarity210 previews
// and tile batches the way an operator does. video210 cannot be decoded
// here: it is answered with a plain resynchronisation, after which the host
// sends previews again.
//
// A whole picture (jpeg, jpeg-hq, png) is decoded when the event loop comes
// round to it, and only the newest one waiting: a host that sends more than
// this process can decode (a large changing screen on a loaded machine)
// would otherwise fill it with frames that are stale by the time they are
// drawn, and starve every other connection. The pictures skipped that way
// are counted ("undecoded"); every frame is still checked and counted.
//
// Frames reach it two ways: on the session road (relay messages on the
// channel "screen", control payloads through the road's listener), and fed
// by a test over its own connection with no registration. Commands are
// answered with "dev.screen.done" (plus what they return) or
// "dev.screen.failed" {reason}:
//
//   {"type":"dev.screen.feed", channel: "screen"|"control", payload, stream?}
//        -> {acks: [operator payloads the host would receive]}
//   {"type":"dev.screen.config", stream?, acks?: bool}
//   {"type":"dev.screen.state", stream?}      -> counts, canvas size, token, violations, last frames
//   {"type":"dev.screen.save", stream?, path} -> writes the canvas as PNG
//   {"type":"dev.screen.compare", stream?, display?, left?, top?}
//        -> {width, height, exact, differing, psnr}: the canvas against the X
//           server's root window (xwd), from (left, top)
//   {"type":"dev.screen.reset", stream?}
//
// A road stream is named by its sessionId and defaults to the newest
// session; a fed stream is named by "stream" (default "feed").
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import jpeg from 'jpeg-js';
import { PNG } from 'pngjs';
import { onSessionEvents } from '../handlers/session-road.mjs';
import { log } from '../log.mjs';

const run = promisify(execFile);
const FEED = 'feed';
const TOKEN = /^[0-9a-f]{64}$/;
const CLASSIC = ['jpeg', 'jpeg-hq', 'png'];
const PERF208 = ['anchor208', 'patch208', 'cursor208'];
const CLARITY210 = ['preview210', 'tile210', 'video210', 'cursor210'];

function decodeImage(base64) {
  const bytes = Buffer.from(base64, 'base64');
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50) {
    const png = PNG.sync.read(bytes);
    return { width: png.width, height: png.height, data: png.data };
  }
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    const img = jpeg.decode(bytes, { useTArray: true, formatAsRGBA: true, maxMemoryUsageInMB: 512 });
    return { width: img.width, height: img.height, data: Buffer.from(img.data.buffer) };
  }
  throw new Error('not a JPEG or PNG picture');
}

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.data = Buffer.alloc(width * height * 4, 0);
  }

  clone() {
    const c = new Canvas(this.width, this.height);
    this.data.copy(c.data);
    return c;
  }

  // Draws img at (x, y); an image of another size than (w, h) is scaled to it
  // with the nearest pixel.
  draw(img, x, y, w = img.width, h = img.height) {
    for (let row = 0; row < h; row++) {
      const ty = y + row;
      if (ty < 0 || ty >= this.height) continue;
      const sy = Math.min(img.height - 1, Math.floor((row * img.height) / h));
      for (let col = 0; col < w; col++) {
        const tx = x + col;
        if (tx < 0 || tx >= this.width) continue;
        const sx = Math.min(img.width - 1, Math.floor((col * img.width) / w));
        const s = (sy * img.width + sx) * 4;
        const t = (ty * this.width + tx) * 4;
        this.data[t] = img.data[s];
        this.data[t + 1] = img.data[s + 1];
        this.data[t + 2] = img.data[s + 2];
        this.data[t + 3] = 255;
      }
    }
  }

  png() {
    return PNG.sync.write({ width: this.width, height: this.height, data: this.data });
  }
}

// The X server's root window as RGBA, read with xwd (ZPixmap, 24/32 bpp).
async function readRootWindow(display) {
  const { stdout } = await run('xwd', ['-root', '-silent', '-display', display], {
    encoding: 'buffer', maxBuffer: 256 * 1024 * 1024,
  });
  const u32 = (o) => stdout.readUInt32BE(o);
  const headerSize = u32(0);
  const width = u32(16);
  const height = u32(20);
  const byteOrder = u32(28);
  const bitsPerPixel = u32(44);
  const bytesPerLine = u32(48);
  const redMask = u32(56);
  const colors = u32(76);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const pixelBytes = bitsPerPixel / 8;
  const start = headerSize + colors * 12;
  const data = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = start + y * bytesPerLine + x * pixelBytes;
      const p = pixelBytes === 4
        ? (byteOrder === 0 ? stdout.readUInt32LE(o) : stdout.readUInt32BE(o))
        : (byteOrder === 0 ? stdout.readUIntLE(o, 3) : stdout.readUIntBE(o, 3));
      const t = (y * width + x) * 4;
      const redHigh = redMask === 0xff0000;
      data[t] = redHigh ? (p >> 16) & 0xff : p & 0xff;
      data[t + 1] = (p >> 8) & 0xff;
      data[t + 2] = redHigh ? p & 0xff : (p >> 16) & 0xff;
      data[t + 3] = 255;
    }
  }
  return { width, height, data };
}

export class ScreenStream {
  constructor(name, send) {
    this.name = name;
    this.send = send; // carries an operator control payload to the host
    this.acks = true;
    this.reset();
  }

  reset() {
    this.canvas = null;
    this.anchors = new Map(); // anchor sequence -> Canvas
    this.states = []; // announcements, oldest first
    this.token = '';
    this.firstSequence = 0;
    this.lastSequence = -1;
    this.framesOfToken = 0;
    this.counts = {};
    this.recent = []; // summaries of the last 64 frames
    this.violations = [];
    this.decodeErrors = 0;
    this.waiting = null; // the newest whole picture not yet drawn: {frame, width, height}
    this.undecoded = 0;
  }

  // Draws the whole picture that waits, if any.
  drawWaiting() {
    const w = this.waiting;
    if (!w) return;
    this.waiting = null;
    this.drawDecoded(w.frame, () => {
      this.canvasFor(w.width, w.height).draw(decodeImage(w.frame.jpegBase64), 0, 0, w.width, w.height);
    });
  }

  canvasFor(width, height) {
    if (!this.canvas || this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas = new Canvas(width, height);
    }
    return this.canvas;
  }

  drawDecoded(frame, draw) {
    try {
      draw();
    } catch (err) {
      this.decodeErrors += 1;
      this.violation(`frame ${frame.sequence} (${frame.encoding}): ${err.message}`);
    }
  }

  violation(text) {
    if (this.violations.length < 100) this.violations.push(text);
    log(`screen ${this.name}: ${text}`);
  }

  onControl(payload) {
    if (payload?.kind !== 'screen.capture.state') return false;
    const { state, captureToken, firstSequence } = payload;
    if (!TOKEN.test(captureToken ?? '')) this.violation('capture state without a valid token');
    if (captureToken !== this.token) {
      this.token = captureToken;
      this.firstSequence = firstSequence;
      this.framesOfToken = 0;
      this.anchors.clear();
    } else if (firstSequence !== this.firstSequence) {
      this.violation('same token re-announced with another firstSequence');
    }
    this.states.push({ state, message: payload.message, captureToken, firstSequence,
      staticFrameId: payload.clarity210StaticFrameId });
    if (this.states.length > 64) this.states.shift();
    return true;
  }

  ack(frameId, preview, tiles) {
    return {
      kind: 'screen.options',
      expectedDesktop: 'normal',
      captureToken: this.token,
      clarity210Ack: { frameId, preview, tiles },
    };
  }

  // Returns the operator payloads this frame asks for.
  onFrame(frame) {
    const out = [];
    const { encoding, sequence } = frame;
    this.counts[encoding] = (this.counts[encoding] ?? 0) + 1;
    const summary = { sequence, encoding, captureToken: frame.captureToken };
    if (frame.patchRect) summary.patchRect = frame.patchRect;
    if (frame.tiles210) summary.tiles = frame.tiles210.map((t) => ({ id: t.id, x: t.x, y: t.y, width: t.width, height: t.height }));
    this.recent.push(summary);
    if (this.recent.length > 64) this.recent.shift();

    if (frame.captureToken !== this.token) {
      this.violation(`frame ${sequence} with a token that was not announced`);
      return out;
    }
    if (this.framesOfToken === 0 && sequence !== this.firstSequence) {
      this.violation(`first frame ${sequence} of a stream announced with firstSequence ${this.firstSequence}`);
    }
    if (sequence <= this.lastSequence) this.violation(`sequence ${sequence} after ${this.lastSequence}`);
    this.lastSequence = sequence;
    this.framesOfToken += 1;

    const width = frame.canvasWidth ?? frame.frameWidth;
    const height = frame.canvasHeight ?? frame.frameHeight;
    if (CLASSIC.includes(encoding)) {
      if (this.waiting) this.undecoded += 1;
      else setImmediate(() => this.drawWaiting());
      this.waiting = { frame, width, height };
      return out;
    }
    // Pictures that build on the canvas come after the one that waits.
    this.drawWaiting();
    this.canvasFor(width, height);
    this.drawDecoded(frame, () => {
      if (encoding === 'anchor208') {
        this.canvas.draw(decodeImage(frame.jpegBase64), 0, 0, width, height);
        this.anchors.set(frame.anchorSequence, this.canvas.clone());
      } else if (encoding === 'patch208') {
        const anchor = this.anchors.get(frame.anchorSequence);
        if (!anchor) {
          this.violation(`patch ${sequence} against unknown anchor ${frame.anchorSequence}`);
        } else {
          this.canvas = anchor.clone();
          const r = frame.patchRect;
          this.canvas.draw(decodeImage(frame.jpegBase64), r.x, r.y, r.width, r.height);
        }
      } else if (encoding === 'preview210') {
        this.canvas.draw(decodeImage(frame.jpegBase64), 0, 0, width, height);
        if (this.acks) out.push(this.ack(frame.frameId, true, []));
      } else if (encoding === 'tile210') {
        for (const t of frame.tiles210) this.canvas.draw(decodeImage(t.pngBase64), t.x, t.y, t.width, t.height);
        if (this.acks) out.push(this.ack(frame.frameId, false, frame.tiles210.map((t) => t.id)));
      } else if (encoding === 'video210') {
        if (this.acks) {
          out.push({ kind: 'screen.options', expectedDesktop: 'normal', captureToken: this.token,
            clarity210Ack: { frameId: frame.frameId, videoSequence: 0, gop: 0, resync: true } });
        }
      } else if (!PERF208.includes(encoding) && !CLARITY210.includes(encoding)) {
        this.violation(`unknown encoding ${encoding}`);
      }
    });
    return out;
  }

  state() {
    this.drawWaiting();
    return {
      stream: this.name,
      canvas: this.canvas ? { width: this.canvas.width, height: this.canvas.height } : null,
      token: this.token,
      firstSequence: this.firstSequence,
      lastSequence: this.lastSequence,
      counts: this.counts,
      states: this.states,
      recent: this.recent,
      violations: this.violations,
      decodeErrors: this.decodeErrors,
      undecoded: this.undecoded,
    };
  }

  async compare(display, left, top) {
    this.drawWaiting();
    if (!this.canvas) throw new Error('no picture yet');
    const root = await readRootWindow(display);
    const c = this.canvas;
    if (left + c.width > root.width || top + c.height > root.height) throw new Error('canvas outside the root window');
    let differing = 0;
    let squared = 0;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const a = (y * c.width + x) * 4;
        const b = ((top + y) * root.width + left + x) * 4;
        let same = true;
        for (let k = 0; k < 3; k++) {
          const d = c.data[a + k] - root.data[b + k];
          squared += d * d;
          if (d !== 0) same = false;
        }
        if (!same) differing += 1;
      }
    }
    const mse = squared / (c.width * c.height * 3);
    const psnr = mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
    return { width: c.width, height: c.height, exact: differing === 0, differing, psnr };
  }
}

function screens(context) {
  context.screen ??= { streams: new Map(), installed: false, sessions: new Map() };
  return context.screen;
}

function install(context) {
  const s = screens(context);
  if (s.installed) return;
  s.installed = true;
  onSessionEvents(context, {
    started({ sessionId, host, sendPayload }) {
      const stream = new ScreenStream(sessionId, sendPayload);
      s.streams.set(sessionId, stream);
      s.sessions.set(host, stream);
    },
    hostPayload(request, payload) {
      // Announcements are also seen by other listeners: never claimed.
      s.streams.get(request.sessionId)?.onControl(payload);
      return false;
    },
    ended(request) {
      const stream = s.streams.get(request.sessionId);
      if (stream) stream.send = () => {};
    },
  });
}

function find(context, name) {
  const { streams } = screens(context);
  if (name) {
    const stream = streams.get(name);
    if (!stream) throw new Error('no such screen stream');
    return stream;
  }
  const last = [...streams.values()].pop();
  if (!last) throw new Error('no screen stream');
  return last;
}

export function register(router) {
  router.observe((session, message) => {
    install(session.context);
    if (message?.type !== 'relay' || message.channel !== 'screen' || session.state.control) return;
    const stream = screens(session.context).sessions.get(session);
    if (!stream || !message.payload || typeof message.payload !== 'object') return;
    if (message.payload.kind !== 'screen.frame') return;
    for (const ack of stream.onFrame(message.payload)) stream.send(ack);
  });

  const control = (type, handler) =>
    router.on(type, async (session, m) => {
      session.state.control = true;
      try {
        session.send({ type: 'dev.screen.done', ...((await handler(session.context, m)) ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.screen.failed', reason: err.message });
      }
    }, { beforeRegistration: true });

  control('dev.screen.feed', (context, m) => {
    const { streams } = screens(context);
    const name = m.stream ?? FEED;
    if (!streams.has(name)) streams.set(name, new ScreenStream(name, () => {}));
    const stream = streams.get(name);
    if (m.channel === 'control') {
      stream.onControl(m.payload);
      return { acks: [] };
    }
    if (m.payload?.kind !== 'screen.frame') throw new Error('not a screen.frame');
    return { acks: stream.onFrame(m.payload) };
  });

  control('dev.screen.config', (context, m) => {
    const stream = find(context, m.stream);
    if ('acks' in m) stream.acks = m.acks === true;
  });

  control('dev.screen.state', (context, m) => find(context, m.stream).state());

  control('dev.screen.save', (context, m) => {
    const stream = find(context, m.stream);
    stream.drawWaiting();
    if (!stream.canvas) throw new Error('no picture yet');
    writeFileSync(m.path, stream.canvas.png());
    return { width: stream.canvas.width, height: stream.canvas.height };
  });

  control('dev.screen.compare', (context, m) =>
    find(context, m.stream).compare(m.display ?? process.env.DISPLAY, m.left ?? 0, m.top ?? 0));

  control('dev.screen.reset', (context, m) => {
    find(context, m.stream).reset();
  });
}
