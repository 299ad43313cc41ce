#!/usr/bin/env node
// The development support server with the simulated operator's screen
// (screen.mjs) loaded, for the screen tests: same options and output as
// server.mjs.
import { modules } from '../handlers/index.mjs';
import * as screen from './screen.mjs';

if (!modules.includes(screen)) modules.push(screen);
await import('../server.mjs');
