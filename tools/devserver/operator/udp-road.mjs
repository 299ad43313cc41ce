// The simulated operator's side of the UDP screen relay on the session road:
// a session whose "session.started" carries udpToken and udpKey (set with
// dev.session.config started) is registered with the server's UDP relay;
// when the host reports "udp.ready" the operator answers "udp.ready" and a
// first "udp.frame.received", and every frame that arrives by UDP is handed
// to the operator's screen decoder (when loaded) and answered with
// "udp.frame.received" (at most one every 500 ms). The host keeps frames off
// UDP once the last report is 4000 ms old (while the route was direct, say),
// so while reports are on and no UDP frame came for 2000 ms the operator asks
// for UDP again with a report, at most every 2000 ms.
//
//   {"type":"dev.udp.config", acks?, delayMs?, wrongToken?, oversized?, frameReports?}
//   {"type":"dev.udp.state"} -> {sessions: [{sessionId, hellos, acks, media, rejected, frames, frameBytes, incomplete, lastFrame}]}
// answered with "dev.udp.done" or "dev.udp.failed" {reason}.
import { onSessionEvents } from '../handlers/session-road.mjs';
import { udpRelay } from '../udp-relay.mjs';

function udpRoad(context) {
  if (context.udpRoad) return context.udpRoad;
  const roadState = { sessions: new Map(), frameReports: true };
  context.udpRoad = roadState;
  onSessionEvents(context, {
    started({ sessionId, sendPayload }) {
      const { udpToken, udpKey } = context.road?.config?.started ?? {};
      if (typeof udpToken !== 'string' || typeof udpKey !== 'string') return;
      const entry = { sessionId, send: sendPayload, lastReport: 0, lastFrame: null, token: udpToken,
        hostReady: false, lastUdpFrame: 0 };
      entry.session = udpRelay(context).add(udpToken, udpKey, (frame) => {
        entry.lastUdpFrame = Date.now();
        entry.lastFrame = { frameId: frame.frameId, width: frame.width, height: frame.height, bytes: frame.bytes.length };
        const stream = context.screen?.streams?.get(sessionId);
        if (stream) {
          stream.onFrame({ kind: 'screen.frame', encoding: 'jpeg', sequence: frame.frameId,
            captureToken: stream.token, frameWidth: frame.width, frameHeight: frame.height,
            jpegBase64: frame.bytes.toString('base64') });
        }
        const now = Date.now();
        if (roadState.frameReports && now - entry.lastReport >= 500) {
          entry.lastReport = now;
          entry.send({ kind: 'udp.frame.received' });
        }
      });
      entry.askAgain = setInterval(() => {
        const now = Date.now();
        if (!entry.hostReady || !roadState.frameReports || now - entry.lastUdpFrame < 2000 || now - entry.lastReport < 2000) return;
        entry.lastReport = now;
        entry.send({ kind: 'udp.frame.received' });
      }, 500);
      entry.askAgain.unref();
      roadState.sessions.set(sessionId, entry);
    },
    hostPayload(request, payload) {
      const entry = roadState.sessions.get(request.sessionId);
      if (!entry || payload?.kind !== 'udp.ready') return false;
      entry.hostReady = true;
      entry.send({ kind: 'udp.ready' });
      if (roadState.frameReports) {
        entry.lastReport = Date.now();
        entry.send({ kind: 'udp.frame.received' });
      }
      return true;
    },
    ended(request) {
      const entry = roadState.sessions.get(request.sessionId);
      if (entry) {
        clearInterval(entry.askAgain);
        udpRelay(context).remove(entry.token);
        entry.send = () => {};
      }
    },
  });
  return roadState;
}

export function register(router) {
  router.observe((session) => udpRoad(session.context));
  const control = (type, handler) =>
    router.on(type, async (session, m) => {
      session.state.control = true;
      try {
        session.send({ type: 'dev.udp.done', ...((await handler(session.context, m)) ?? {}) });
      } catch (err) {
        session.send({ type: 'dev.udp.failed', reason: err.message });
      }
    }, { beforeRegistration: true });
  control('dev.udp.config', (context, m) => {
    udpRelay(context).configure(m);
    if ('frameReports' in m) {
      const roadState = udpRoad(context);
      const resumed = !roadState.frameReports && m.frameReports === true;
      roadState.frameReports = m.frameReports === true;
      // Reports switched back on: the operator asks for UDP again at once
      // (the host keeps frames off UDP until the next report).
      if (resumed) for (const entry of roadState.sessions.values()) entry.send({ kind: 'udp.frame.received' });
    }
  });
  control('dev.udp.state', (context) => ({
    sessions: [...udpRoad(context).sessions.values()].map((e) => ({ sessionId: e.sessionId, ...e.session.counts,
      lastFrame: e.lastFrame })),
  }));
}
