// Message handlers by "type". A handler module exports register(router) and
// adds its types with router.on(type, handler, {beforeRegistration}); a
// handler gets (session, message) and answers with session.send(...).
export class Router {
  #handlers = new Map();
  #observers = [];
  #lineInspectors = [];

  on(type, handler, { beforeRegistration = false } = {}) {
    if (this.#handlers.has(type)) throw new Error(`handler for ${type} registered twice`);
    this.#handlers.set(type, { handler, beforeRegistration });
  }

  // fn(session, message) sees every message before it is dispatched, whoever
  // handles it (test modules record what the hosts sent).
  observe(fn) {
    this.#observers.push(fn);
  }

  // fn(session, text, message) sees each received line's raw text with its
  // parsed message (the wire checks read the key order from the text).
  inspectLines(fn) {
    this.#lineInspectors.push(fn);
  }

  inspect(session, text, message) {
    for (const fn of this.#lineInspectors) fn(session, text, message);
  }

  // false when nothing handles the type.
  async dispatch(session, message) {
    for (const fn of this.#observers) fn(session, message);
    const entry = this.#handlers.get(message.type);
    if (!entry) return false;
    if (!entry.beforeRegistration && !session.registered) {
      session.fail('protocol', 'NOT_REGISTERED', 'PC 등록이 먼저 필요합니다.');
      return true;
    }
    await entry.handler(session, message);
    return true;
  }
}
