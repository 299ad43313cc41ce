#!/usr/bin/env node
// One whole support session with the real programs, as the customer and a
// simulated operator live it: the development support server with one
// operator online, VLN-Host (the local build) under Wine, the customer's
// clicks with xdotool in the real windows, and the operator's side on the
// server's session road (frames decoded into pictures, input, chat,
// clipboard, end of support, host.exit).
//
//   node tools/e2e/session-road.mjs (--host EXE | --launcher EXE) --bin DIR --desk EXE --out DIR
//        [--check] [--skip STEP,...] [--bench SECONDS] [--budget SECONDS] [--keep-open]
//
// WINEPREFIX and DISPLAY name the Wine prefix and X display to use (made by
// scripts/wine-session.sh). --check turns every step into an assertion and
// exits 1 at the first that fails; without it the road goes on past a
// failed step wherever the next one can still run, and prints what happened.
// Steps: register, request, frames, udp, direct, direct-data, relay-again,
// input, input-flood, chat, clipboard, files, files-in, offers, endprompt, close, folder, exit;
// --skip leaves some out.
// --bench keeps the session open that long on a changing screen and
// reports frames per second, bytes per frame, host CPU and memory.
// --budget (or VLN_ROAD_BUDGET_S) bounds the whole road: the step that is
// running when it runs out fails, the later ones fail without running, and
// the road ends with its summary. Every wait of a step ends at its own
// deadline with a verdict as well.
// --launcher starts the host as customers do, through a portable launcher
// (the test launcher vlnhost64-session under Wine): the road then also
// records what the launcher placed (run folder, files, broker service) and,
// after the host's end, checks that it removed them and exited 0.
// The summary goes to standard output and, as JSON, to OUT/summary.json:
// each step's verdict, the figures, the budgets met or MISSED (a missed
// budget leaves its step's verdict alone) and the pictures, each with what
// it shows (a frame the operator decoded or a screenshot of the X display).
//
// Each step is a module of session-road/steps/ (its id is the name --skip
// takes); session-road/step-runner.mjs plays them in the order below.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { newId } from '../devserver/operator/chat.mjs';
import { StepFailed } from './road-waits.mjs';
import { Control, startServer } from './session-road/dev-server.mjs';
import { winPath } from './session-road/desk.mjs';
import { HostLines, isRelay } from './session-road/host-lines.mjs';
import { HostRun } from './session-road/host-run.mjs';
import { LauncherRun } from './session-road/launcher-run.mjs';
import { StepRunner } from './session-road/step-runner.mjs';
import { judgeBudgets } from './session-road/budgets.mjs';
import { labelPictures, printSummary } from './session-road/summary.mjs';
import trust from './session-road/steps/trust.mjs';
import register from './session-road/steps/register.mjs';
import request from './session-road/steps/request.mjs';
import frames from './session-road/steps/frames.mjs';
import udp from './session-road/steps/udp.mjs';
import direct from './session-road/steps/direct.mjs';
import directData from './session-road/steps/direct-data.mjs';
import relayAgain from './session-road/steps/relay-again.mjs';
import input from './session-road/steps/input.mjs';
import inputFlood from './session-road/steps/input-flood.mjs';
import chat from './session-road/steps/chat.mjs';
import clipboard from './session-road/steps/clipboard.mjs';
import files from './session-road/steps/files.mjs';
import filesIn from './session-road/steps/files-in.mjs';
import offers from './session-road/steps/offers.mjs';
import bench from './session-road/steps/bench.mjs';
import endprompt from './session-road/steps/endprompt.mjs';
import close from './session-road/steps/close.mjs';
import folder from './session-road/steps/folder.mjs';
import exit from './session-road/steps/exit.mjs';
import launcher from './session-road/steps/launcher.mjs';

// The customer's Windows is Korean, as in the window tests: Wine takes the
// language (message-box buttons, the fonts of captions and standard boxes)
// and its Unix character set (the desk's Korean arguments) from the locale,
// which scripts/bootstrap installs. Every Wine program of the road inherits it.
const CUSTOMER_LOCALE = 'ko_KR.UTF-8';

function parseArgs(argv) {
  const o = { check: false, bench: 0, budget: Number(process.env.VLN_ROAD_BUDGET_S) || 0, skip: new Set(), keepOpen: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === '--host') o.host = path.resolve(v());
    else if (a === '--launcher') o.launcher = path.resolve(v());
    else if (a === '--bin') o.bin = path.resolve(v());
    else if (a === '--desk') o.desk = path.resolve(v());
    else if (a === '--out') o.out = path.resolve(v());
    else if (a === '--check') o.check = true;
    else if (a === '--bench') o.bench = Number(v());
    else if (a === '--budget') o.budget = Number(v());
    else if (a === '--skip') o.skip = new Set(v().split(',').filter(Boolean));
    else if (a === '--keep-open') o.keepOpen = true;
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.host && !o.launcher) throw new Error('--host or --launcher is needed');
  for (const k of ['bin', 'desk', 'out']) if (!o[k]) throw new Error(`--${k} is needed`);
  if (!process.env.WINEPREFIX || !process.env.DISPLAY) throw new Error('WINEPREFIX and DISPLAY must be set');
  return o;
}

// The steps once the host runs, in the order they play.
function sessionSteps(o, launcherRun) {
  return [
    register, request, frames, udp,
    // While the route is direct, the operator's input and chat and a file
    // each way go over the data channels; the rest of the road runs on the
    // relay.
    direct, directData, relayAgain,
    input, inputFlood, chat, clipboard,
    files, filesIn, offers,
    ...(o.bench > 0 ? [bench] : []),
    endprompt, close,
    // Folders go only on the direct route of a session that does not offer
    // the file relay: a second session, after the first one closed.
    folder,
    exit,
    ...(launcherRun ? [launcher] : []),
  ];
}

// The server with its operator, the road's command connection, and the
// session the operator will accept.
async function openServer(road) {
  const server = await startServer(road.o.out, road.pki);
  road.children.push(server);
  const ca = fs.readFileSync(path.join(road.pki, 'ca.pem'));
  // None of the road's commands waits on the server's side: a minute
  // without an answer is a server that fell behind for good.
  const control = await Control.open(ca, 38444, { answerMs: 60000 });
  road.control = control;
  // The session offers the paced file relay, the UDP screen relay and
  // the direct path with its recovery; the operator holds its commit back
  // until the direct step.
  await control.session({ type: 'dev.session.config', autoAccept: false, directTransport: true,
    started: { fileRelayVersion: 1, fileRelayBps: 262144, fileStatusVersion: 1,
      udpToken: randomBytes(16).toString('base64'), udpKey: randomBytes(32).toString('base64'),
      directRetryVersion: 1, directAttempt: 1, directAttemptNonce: randomBytes(16).toString('hex') } });
  await control.direct({ type: 'dev.direct.config', enabled: true, behaviour: { commit: false } });
  road.lines = new HostLines(control, () => road.host?.exit ?? null);
}

// The operator's window on the customer's screen, placed clear of the
// host's main window (which opens centred), and the host itself (through
// the launcher when the road has one).
function startCustomer(road) {
  const { o } = road;
  road.report = path.join(o.out, 'desk-report.txt');
  fs.rmSync(road.report, { force: true });
  road.clipboardText = `VLN 클립보드 ${newId().slice(0, 8)}`;
  road.deskRect = { x: 4, y: 4, width: 168, height: 150 };
  const { report, deskRect, clipboardText } = road;
  const desk = spawn('wine', [o.desk, 'target', winPath(report), String(deskRect.x), String(deskRect.y),
    String(deskRect.width), String(deskRect.height), clipboardText], { stdio: 'ignore' });
  road.children.push(desk);

  road.launcherRun = o.launcher ? new LauncherRun(o) : null;
  road.host = new HostRun(o.bin, o.launcher ?? o.host, road.launcherRun?.env() ?? process.env);
  road.launcherRun?.watch();
}

// The host lines' last figures and protocol check, the summary, and every
// program of the road ended.
async function finish(road, failed) {
  const { o, summary, control, lines, host } = road;
  if (lines) {
    await lines.pull().catch(() => {});
    const { violations } = await control.session({ type: 'dev.session.state' }).catch(() => ({}));
    if (violations?.length) {
      summary.steps.push({ id: 'wire', name: 'every host line has its key set', ok: false, error: JSON.stringify(violations.slice(0, 5)) });
      console.log(`road: FAIL host lines off the protocol: ${JSON.stringify(violations.slice(0, 5))}`);
    }
    // What the host sent, a line each (kinds and times, no contents), for a
    // look at a run that failed.
    fs.writeFileSync(path.join(o.out, 'host-lines.tsv'), lines.lines.map((l) => [l.seq, l.time, l.connection, l.message.type,
      l.message.channel ?? '', l.message.payload?.kind ?? '', l.message.sequence ?? ''].join('\t')).join('\n'));
    const frames = lines.lines.filter((l) => isRelay('screen', 'screen.frame')(l.message));
    if (frames.length) {
      summary.figures.framesReceived = frames.length;
      summary.figures.bytesPerFrame = Math.round(frames.reduce((a, l) => a + (l.message.payload.jpegBytes ?? 0), 0) / frames.length);
    }
  }
  summary.budgets = judgeBudgets(summary.figures);
  summary.load.atEnd = os.loadavg()[0];
  console.log(`road: load ${summary.load.atEnd.toFixed(1)} at the end`);
  fs.writeFileSync(path.join(o.out, 'summary.json'), JSON.stringify({ ...summary, pictures: labelPictures(summary.pictures) }, null, 2));
  printSummary(summary, o.out);
  if (host && host.exit === null) {
    if (o.keepOpen && !failed) await new Promise((r) => host.child.once('exit', r));
    host.child.kill('SIGTERM');
  }
  control?.close();
  for (const c of road.children) c.kill('SIGTERM');
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  Object.assign(process.env, { LANG: CUSTOMER_LOCALE, LC_ALL: CUSTOMER_LOCALE });
  fs.mkdirSync(o.out, { recursive: true });
  // Without the direct step the steps on its path are left out too.
  if (o.skip.has('direct')) for (const id of ['direct-data', 'relay-again']) o.skip.add(id);
  // The machine's load (one minute's average) as the road began and ended.
  const summary = { steps: [], figures: {}, pictures: {}, load: { atStart: os.loadavg()[0] } };
  console.log(`road: load ${summary.load.atStart.toFixed(1)}`);
  // What the steps share: the programs, the server's connection and the
  // host's lines, the customer's desk, and what the session became.
  const road = {
    o, summary, pki: path.join(o.out, 'pki'), children: [], passed: new Set(),
    control: null, lines: null, host: null, launcherRun: null,
    report: '', deskRect: null, clipboardText: '',
    sessionId: '', requestId: '', confirmedAt: 0, token: '', frame: null,
  };
  if (o.budget > 0) console.log(`road: budget ${o.budget} s`);
  const runner = new StepRunner(road);

  try {
    await openServer(road);
    await runner.play(trust);
    startCustomer(road);
    for (const step of sessionSteps(o, road.launcherRun)) await runner.play(step);
    await finish(road, false);
    if (summary.steps.some((st) => st.ok === false)) process.exitCode = 1;
  } catch (err) {
    if (!(err instanceof StepFailed) && !summary.steps.some((s) => !s.ok)) {
      summary.steps.push({ name: 'set-up', ok: false, error: err.message });
      console.log(`road: FAIL set-up: ${err.message}`);
    }
    await finish(road, true);
    process.exitCode = 1;
  }
}

// The host's Wine process keeps the pipes of its starter open after the
// starter ends; the caller's Wine session clean-up ends it, so leave now.
main().then(() => process.exit(process.exitCode ?? 0), (err) => {
  console.error(`session-road: ${err.message}`);
  process.exit(2);
});
