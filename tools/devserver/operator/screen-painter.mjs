// The simulated operator's painter: one thread of the server's process
// (screen-painter-thread.mjs) that holds every stream's canvas and decodes
// and draws its pictures, asked from the event loop with ask().
import { Worker } from 'node:worker_threads';
import { log } from '../log.mjs';

export class Painter {
  static #shared = null;

  // The process's one painter.
  static shared() {
    Painter.#shared ??= new Painter();
    return Painter.#shared;
  }

  #worker = null;
  #next = 1;
  #waiting = new Map(); // id -> {resolve, reject}

  #thread() {
    if (this.#worker) return this.#worker;
    const worker = new Worker(new URL('./screen-painter-thread.mjs', import.meta.url));
    worker.on('message', ({ id, ok, result, message }) => {
      const w = this.#waiting.get(id);
      this.#waiting.delete(id);
      if (ok) w?.resolve(result);
      else w?.reject(new Error(message));
    });
    const lost = (why) => {
      if (this.#worker !== worker) return;
      this.#worker = null;
      log(`screen painter ended: ${why}`);
      for (const w of this.#waiting.values()) w.reject(new Error(`the painter ended: ${why}`));
      this.#waiting.clear();
    };
    worker.on('error', (err) => lost(err.message));
    worker.on('exit', (code) => lost(`exit ${code}`));
    // The process ends without waiting for it: after the listeners, since
    // a 'message' listener takes a reference of its own.
    worker.unref();
    this.#worker = worker;
    return worker;
  }

  // The thread's answer to one request ({op, stream, ...}), in the order asked.
  ask(request) {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject });
      this.#thread().postMessage({ ...request, id });
    });
  }
}
