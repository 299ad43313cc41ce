#!/usr/bin/env node
// The development support server with the simulated operator's screen
// (screen.mjs) loaded, for the screen tests: same options and output as
// server.mjs. It logs each time its event loop came round late (a loaded
// machine, or work that holds the loop), so a road that fell behind can be
// told from a host that did.
import { modules } from '../handlers/index.mjs';
import { log } from '../log.mjs';
import * as screen from './screen.mjs';

if (!modules.includes(screen)) modules.push(screen);
await import('../server.mjs');

const LATE_MS = 250;
let last = performance.now();
setInterval(() => {
  const now = performance.now();
  if (now - last - 100 > LATE_MS) log(`event loop ${Math.round(now - last - 100)} ms late at ${Date.now()}`);
  last = now;
}, 100).unref();
