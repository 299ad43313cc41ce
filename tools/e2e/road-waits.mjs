// The waits of a road: each ends at its deadline with a verdict, also when
// the check it polls hangs (a busy server's answer), so a road always comes
// to its summary.
export class StepFailed extends Error {}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What `promise` gives, unless `end` (a Date.now() time) comes first: then a
// StepFailed(what). The promise is left to finish on its own.
export function beforeDeadline(promise, end, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new StepFailed(what)), Math.max(0, end - Date.now()));
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The first truthy value of fn(), polled every everyMs, or a StepFailed(what)
// once timeoutMs have passed.
export async function until(what, fn, timeoutMs = 15000, everyMs = 150) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await beforeDeadline(Promise.resolve().then(fn), end, what);
    if (v) return v;
    if (Date.now() > end) throw new StepFailed(what);
    await sleep(everyMs);
  }
}
