// The operator's side of the host's direct-path recovery: one DirectOperator
// per attempt, every signal tagged with the attempt's number and nonce, the
// host's "ready" answered with "commit", its "begin" with "start" of the next
// number and a fresh nonce. Signals and retry messages of another attempt
// are dropped, as the operator's program does.
//
//   behaviour: { commit: false }   never commit (the host stays on the relay)
//   plus the DirectOperator behaviours for each attempt's peer
import { randomBytes } from 'node:crypto';
import { DirectOperator } from './direct.mjs';

const TAG = ['retryVersion', 'attempt', 'attemptNonce'];

export class RecoveryOperator {
  constructor({ send, behaviour = {}, screen = null, onEvent = () => {}, attempt, nonce }) {
    this.sendPayload = send;
    this.behaviour = { commit: true, ...behaviour };
    this.screen = screen;
    this.onEvent = onEvent;
    this.attempt = attempt;
    this.nonce = nonce;
    this.retries = []; // the host's p2p.retry actions with their attempt, as "ready1"
    this.operators = []; // one per attempt, the current one last
    this.closed = false;
    this.readyFor = 0;
    this.startedAt = Date.now();
    this.readyMs = {}; // attempt -> ms from the session's start to the host's "ready"
    this.open();
  }

  tag(payload) {
    return { ...payload, retryVersion: 1, attempt: this.attempt, attemptNonce: this.nonce };
  }

  retry(action) {
    this.sendPayload({ kind: 'p2p.retry', action, retryVersion: 1, attempt: this.attempt, attemptNonce: this.nonce });
  }

  open() {
    const attempt = this.attempt;
    const send = (payload) => {
      // A signal of an attempt that was replaced stays with it.
      if (this.closed || attempt !== this.attempt) return;
      this.sendPayload(payload.kind === 'p2p.signal' ? this.tag(payload) : payload);
    };
    this.operators.push(new DirectOperator({ send, behaviour: this.behaviour, screen: this.screen, onEvent: this.onEvent }));
  }

  get current() {
    return this.operators[this.operators.length - 1];
  }

  onHostPayload(payload) {
    if (this.closed) return false;
    const mine = payload?.attempt === this.attempt && payload?.attemptNonce === this.nonce && payload?.retryVersion === 1;
    if (payload?.kind === 'p2p.signal') {
      if (!mine) return true;
      const signal = { ...payload };
      for (const k of TAG) delete signal[k];
      return this.current.onHostPayload(signal);
    }
    if (payload?.kind === 'p2p.retry') {
      this.retries.push(`${payload.action}${payload.attempt}`);
      this.onEvent({ what: 'retry', action: payload.action, attempt: payload.attempt });
      if (!mine) return true;
      if (payload.action === 'ready') {
        this.readyFor = this.attempt;
        this.readyMs[this.attempt] ??= Date.now() - this.startedAt;
        if (this.behaviour.commit) this.retry('commit');
      }
      if (payload.action === 'begin') this.next();
      return true;
    }
    if (payload?.kind === 'p2p.path') return this.current.onHostPayload(payload);
    return false;
  }

  // The next attempt: the old peer goes, a new one waits for the host's offer.
  next() {
    this.current.close();
    this.attempt += 1;
    this.nonce = randomBytes(16).toString('hex');
    this.open();
    this.retry('start');
  }

  // Commits the current attempt now, or as soon as the host is ready, and
  // every later one.
  commit() {
    this.behaviour.commit = true;
    if (this.readyFor === this.attempt) this.retry('commit');
  }

  // What a lost network does to the current attempt.
  drop() {
    this.current.close();
  }

  state() {
    const total = (k) => this.operators.reduce((n, o) => n + o.counts[k], 0);
    return { ...this.current.state(), attempt: this.attempt, retries: this.retries, attempts: this.operators.length,
             screenMessagesAll: this.operators.reduce((n, o) => n + o.screenMessages.length, 0),
             screenFramesAll: total('screenFrames'), jpegBytesAll: total('jpegBytes'), readyMs: this.readyMs };
  }

  sendOn(label, data) {
    return this.current.sendOn(label, data);
  }
  sendScreen(message, id) {
    return this.current.sendScreen(message, id);
  }
  // Back to the relay, and no commit until asked again.
  requestRelay() {
    this.behaviour.commit = false;
    this.retry('relay');
  }

  close() {
    this.closed = true;
    for (const o of this.operators) o.close();
  }
}
