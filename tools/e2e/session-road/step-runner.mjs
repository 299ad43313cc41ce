// Plays the road's steps in order. A step is { id, name, needs, run }:
// run(road) does it and may return details for the summary (a `note` is
// printed beside its verdict); needs names the earlier step it cannot do
// without. A step left out with --skip, or whose needed step failed, does
// not run. With --check the first failure ends the road; without it the
// road goes on. --budget bounds the whole road: the running step fails when
// it runs out and every later step fails without running. After each step
// the budgets whose figures it measured are printed, met or MISSED.
import path from 'node:path';
import { StepFailed, beforeDeadline } from '../road-waits.mjs';
import { screenshot } from './desk.mjs';
import { BUDGETS, describeVerdict, verdict } from './budgets.mjs';

export class StepRunner {
  constructor(road) {
    this.road = road;
    const { o } = road;
    this.roadEnd = o.budget > 0 ? Date.now() + o.budget * 1000 : Infinity;
    this.outOfBudget = `the road's budget of ${o.budget} s ran out`;
    this.unjudged = new Map(Object.entries(BUDGETS));
  }

  // True when the step ran and passed.
  async play(step) {
    try {
      return await this.playStep(step);
    } finally {
      this.judgeMeasured();
    }
  }

  // The budgets whose figures are measured now, each once: on the road's
  // output beside the step that measured them.
  judgeMeasured() {
    for (const [key, budget] of this.unjudged) {
      const v = verdict(budget, this.road.summary.figures);
      if (!v) continue;
      this.unjudged.delete(key);
      console.log(`road: ${describeVerdict(v)}`);
    }
  }

  async playStep({ id, name: title, needs, run }) {
    const { o, summary, passed } = this.road;
    const name = typeof title === 'function' ? title(o) : title;
    if (o.skip.has(id)) {
      summary.steps.push({ id, name, ok: null, skipped: true });
      console.log(`road: skip ${name}`);
      return false;
    }
    const spent = Date.now() >= this.roadEnd;
    const unmet = spent ? `${this.outOfBudget} before this step` : !needs || passed.has(needs) ? '' : 'an earlier step it needs failed';
    if (unmet) {
      summary.steps.push({ id, name, ok: false, error: unmet });
      console.log(`road: FAIL ${name}: ${unmet}`);
      if (spent && o.check) throw new StepFailed(unmet);
      return false;
    }
    const started = Date.now();
    try {
      const fn = () => run(this.road);
      const detail = await (this.roadEnd === Infinity ? fn() : beforeDeadline(fn(), this.roadEnd, this.outOfBudget));
      summary.steps.push({ id, name, ok: true, ms: Date.now() - started, ...(detail ?? {}) });
      console.log(`road: ok   ${name}${detail?.note ? ` (${detail.note})` : ''}`);
      passed.add(id);
      return true;
    } catch (err) {
      summary.steps.push({ id, name, ok: false, error: err.message });
      console.log(`road: FAIL ${name}: ${err.message}`);
      // What the customer's screen showed then.
      const file = path.join(o.out, `failed-${id}.png`);
      await beforeDeadline(screenshot(file), Date.now() + 20000, 'no screenshot').then(() => {
        summary.pictures[`failed-${id}`] = file;
      }, () => {});
      if (o.check) throw err;
      return false;
    }
  }
}
