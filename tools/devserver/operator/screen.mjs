// The simulated operator's screen: it decodes every "screen.frame" the host
// sends (classic jpeg/jpeg-hq/png, perf208 anchor208/patch208/jpeg/cursor208,
// clarity210 preview210/tile210/cursor210), keeps the picture as an RGBA
// canvas, checks the capture-token and sequence rules against the host's
// "screen.capture.state" announcements, and acknowledges clarity210 previews
// and tile batches the way an operator does, once they are drawn. video210
// cannot be decoded here: it is answered with a plain resynchronisation,
// after which the host sends previews again.
//
// The pictures are decoded and drawn by a thread of their own
// (screen-painter.mjs): in JavaScript a 1280x800 picture takes some 40 ms of
// a quiet core and several times that on a loaded machine, and on the event
// loop it would hold up the host's connection, the UDP relay and the direct
// path's peer with it. Frames are checked and counted as they come; of the
// whole pictures (jpeg, jpeg-hq, png) that wait for the painter only the
// newest is drawn, and the others are counted ("undecoded"). The commands
// that read the picture or the checks answer once every picture taken in
// before them is drawn.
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
import { onSessionEvents } from '../handlers/session-road.mjs';
import { log } from '../log.mjs';
import { Painter } from './screen-painter.mjs';

const FEED = 'feed';
const TOKEN = /^[0-9a-f]{64}$/;
const CLASSIC = ['jpeg', 'jpeg-hq', 'png'];
const PERF208 = ['anchor208', 'patch208', 'cursor208'];
const CLARITY210 = ['preview210', 'tile210', 'video210', 'cursor210'];
let streams = 0;

export class ScreenStream {
  // send carries an operator control payload to the host.
  constructor(name, send, painter = Painter.shared()) {
    this.name = name;
    this.send = send;
    this.painter = painter;
    this.acks = true;
    this.reset();
  }

  reset() {
    if (this.id) this.painter.ask({ op: 'forget', stream: this.id }).catch(() => {});
    this.id = ++streams; // the painter's name of this stream's picture
    this.canvas = null; // {width, height} of the picture the painter last drew
    this.states = []; // announcements, oldest first
    this.token = '';
    this.firstSequence = 0;
    this.lastSequence = -1;
    this.framesOfToken = 0;
    this.counts = {};
    this.recent = []; // summaries of the last 64 frames
    this.violations = [];
    this.decodeErrors = 0;
    this.undecoded = 0;
    // Pictures to draw, in order, not yet handed to the painter; at most one
    // batch is with it. Items taken in and items done (drawn, or skipped)
    // are counted, so a wait ends with the items taken in before it.
    this.queue = [];
    this.drawing = null;
    this.taken = 0;
    this.done = 0;
    this.settling = [];
  }

  // A picture for the painter, with the acknowledgement due once it is drawn.
  // A whole picture (jpeg, jpeg-hq, png) still waiting for the painter when
  // the next one comes is skipped: a host that sends more than the painter
  // can decode (a large changing screen on a loaded machine) would otherwise
  // queue pictures that are stale by the time they are drawn.
  draw(item, ack = null, reply = null) {
    const last = this.queue[this.queue.length - 1];
    if (CLASSIC.includes(item.encoding) && last && CLASSIC.includes(last.item.encoding)) {
      this.queue.pop();
      this.undecoded += 1;
      this.done += 1;
    }
    this.queue.push({ item, ack, reply });
    this.taken += 1;
    this.paint();
  }

  paint() {
    if (this.drawing || !this.queue.length) return;
    const batch = this.queue.splice(0);
    const { id } = this;
    this.drawing = this.painter.ask({ op: 'draw', stream: id, items: batch.map((b) => b.item) }).then(
      ({ results, canvas }) => {
        if (id !== this.id) return;
        this.canvas = canvas;
        results.forEach((r, k) => {
          const { item, ack, reply } = batch[k];
          if (r.error) {
            this.decodeErrors += 1;
            this.violation(`frame ${item.sequence} (${item.encoding}): ${r.error}`);
          } else if (r.violation) {
            this.violation(r.violation);
          } else if (ack) {
            reply(ack);
          }
        });
      },
      (err) => {
        if (id !== this.id) return;
        this.decodeErrors += batch.length;
        this.violation(`${batch.length} pictures not drawn: ${err.message}`);
      },
    ).finally(() => {
      if (id !== this.id) return;
      this.done += batch.length;
      this.drawing = null;
      this.settling = this.settling.filter((w) => (w.mark <= this.done ? (w.resolve(), false) : true));
      this.paint();
    });
  }

  // Once every picture taken in so far is drawn (or skipped).
  settled() {
    if (this.done >= this.taken) return Promise.resolve();
    return new Promise((resolve) => this.settling.push({ mark: this.taken, resolve }));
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
      this.draw({ forgetAnchors: true });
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

  // Checks and counts the frame and has its picture drawn; reply(payload)
  // gets each operator payload the frame asks for (the acknowledgement of a
  // preview or a tile batch once it is drawn).
  onFrame(frame, reply = () => {}) {
    const { encoding, sequence } = frame;
    this.counts[encoding] = (this.counts[encoding] ?? 0) + 1;
    const summary = { sequence, encoding, captureToken: frame.captureToken };
    if (frame.patchRect) summary.patchRect = frame.patchRect;
    if (frame.tiles210) summary.tiles = frame.tiles210.map((t) => ({ id: t.id, x: t.x, y: t.y, width: t.width, height: t.height }));
    this.recent.push(summary);
    if (this.recent.length > 64) this.recent.shift();

    if (frame.captureToken !== this.token) {
      this.violation(`frame ${sequence} with a token that was not announced`);
      return;
    }
    if (this.framesOfToken === 0 && sequence !== this.firstSequence) {
      this.violation(`first frame ${sequence} of a stream announced with firstSequence ${this.firstSequence}`);
    }
    if (sequence <= this.lastSequence) this.violation(`sequence ${sequence} after ${this.lastSequence}`);
    this.lastSequence = sequence;
    this.framesOfToken += 1;

    const width = frame.canvasWidth ?? frame.frameWidth;
    const height = frame.canvasHeight ?? frame.frameHeight;
    const item = { sequence, encoding, width, height, image: frame.jpegBase64 };
    if (CLASSIC.includes(encoding) || encoding === 'anchor208') {
      this.draw({ ...item, anchorSequence: frame.anchorSequence });
    } else if (encoding === 'patch208') {
      this.draw({ ...item, anchorSequence: frame.anchorSequence, patchRect: frame.patchRect });
    } else if (encoding === 'preview210') {
      this.draw(item, this.acks ? this.ack(frame.frameId, true, []) : null, reply);
    } else if (encoding === 'tile210') {
      const tiles = frame.tiles210.map((t) => ({ x: t.x, y: t.y, width: t.width, height: t.height, image: t.pngBase64 }));
      this.draw({ ...item, tiles }, this.acks ? this.ack(frame.frameId, false, frame.tiles210.map((t) => t.id)) : null, reply);
    } else if (encoding === 'video210') {
      if (this.acks) {
        reply({ kind: 'screen.options', expectedDesktop: 'normal', captureToken: this.token,
          clarity210Ack: { frameId: frame.frameId, videoSequence: 0, gop: 0, resync: true } });
      }
    } else if (!PERF208.includes(encoding) && !CLARITY210.includes(encoding)) {
      this.violation(`unknown encoding ${encoding}`);
    }
  }

  // The stream's counts and checks once the pictures taken in are drawn.
  async state() {
    await this.settled();
    return {
      stream: this.name,
      canvas: this.canvas,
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

  async save(path) {
    await this.settled();
    return this.painter.ask({ op: 'save', stream: this.id, path });
  }

  async compare(display, left, top) {
    await this.settled();
    return this.painter.ask({ op: 'compare', stream: this.id, display, left, top });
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
    stream.onFrame(message.payload, (ack) => stream.send(ack));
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

  control('dev.screen.feed', async (context, m) => {
    const { streams } = screens(context);
    const name = m.stream ?? FEED;
    if (!streams.has(name)) streams.set(name, new ScreenStream(name, () => {}));
    const stream = streams.get(name);
    if (m.channel === 'control') {
      stream.onControl(m.payload);
      return { acks: [] };
    }
    if (m.payload?.kind !== 'screen.frame') throw new Error('not a screen.frame');
    const acks = [];
    stream.onFrame(m.payload, (ack) => acks.push(ack));
    await stream.settled();
    return { acks };
  });

  control('dev.screen.config', (context, m) => {
    const stream = find(context, m.stream);
    if ('acks' in m) stream.acks = m.acks === true;
  });

  control('dev.screen.state', (context, m) => find(context, m.stream).state());

  control('dev.screen.save', (context, m) => find(context, m.stream).save(m.path));

  control('dev.screen.compare', (context, m) =>
    find(context, m.stream).compare(m.display ?? process.env.DISPLAY, m.left ?? 0, m.top ?? 0));

  control('dev.screen.reset', (context, m) => {
    find(context, m.stream).reset();
  });
}
