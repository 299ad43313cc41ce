// What a portable launcher places for the host it starts, and that it
// removes all of it again.
import fs from 'node:fs';
import path from 'node:path';
import { StepFailed, sleep } from '../road-waits.mjs';
import { winPath, wine } from './desk.mjs';
import { findProcessUsage, inThisPrefix } from './processes.mjs';

// The run a portable launcher makes for the host: the run folder under
// Program Files, what it placed there and the run's broker service, seen
// while the portable host runs; and, after the launcher ended, that all of
// it is gone.
export class LauncherRun {
  constructor(o) {
    this.o = o;
    this.base = path.join(process.env.WINEPREFIX, 'drive_c', 'Program Files', 'VLN Remote Support Portable');
    this.before = new Set(this.runFolders());
    this.messages = path.join(o.out, 'launcher-messages.txt');
    fs.rmSync(this.messages, { force: true });
    this.placed = null;
    this.stopped = false;
  }

  // The test launcher appends the boxes it would show to this file.
  env() {
    return { ...process.env, VLN_ROAD_MESSAGES: winPath(this.messages) };
  }

  runFolders() {
    try {
      return fs.readdirSync(this.base).filter((n) => /^[0-9a-f]{32}$/.test(n));
    } catch {
      return [];
    }
  }

  static filesBelow(folder, prefix = '') {
    return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => (e.isDirectory()
      ? LauncherRun.filesBelow(path.join(folder, e.name), `${prefix}${e.name}\\`)
      : [`${prefix}${e.name}`])).sort();
  }

  static async serviceExists(name) {
    try {
      return /SERVICE_NAME/.test(await wine(['sc', 'query', name], { timeoutMs: 20000 }));
    } catch (err) {
      return /SERVICE_NAME/.test(err.stdout ?? '');
    }
  }

  // The portable host runs (not the broker install before it): the run's
  // folder and service are complete.
  portableHostRuns() {
    return findProcessUsage((args, pid) => args.some((a) => a === '--portable-exit216') &&
      /vln-host\.exe$/i.test(args[0]) && inThisPrefix(pid)) !== null;
  }

  watch() {
    const poll = async () => {
      while (!this.stopped && !this.placed) {
        const fresh = this.runFolders().filter((n) => !this.before.has(n));
        if (fresh.length === 1 && this.portableHostRuns()) {
          const runId = fresh[0];
          const files = LauncherRun.filesBelow(path.join(this.base, runId));
          const brokerService = `VLNDesktopBrokerPortable${runId}`;
          this.placed = { runId, files, brokerService, brokerInstalled: await LauncherRun.serviceExists(brokerService) };
          console.log(`road: the launcher placed run ${runId}: ${files.length} files, broker service ` +
            `${this.placed.brokerInstalled ? 'installed' : 'missing'}`);
          return;
        }
        await sleep(500);
      }
    };
    this.watching = poll().catch(() => {});
  }

  async removed(exitCode, summary) {
    this.stopped = true;
    await this.watching;
    const placed = this.placed;
    summary.launcher = { ...(placed ?? {}), exitCode };
    if (!placed) throw new StepFailed('no run folder with a running portable host was seen');
    const missing = ['VLN-Host.exe', 'assets\\qorappicon.ico', 'assets\\fonts\\NanumSquareR.ttf', 'assets\\fonts\\NanumSquareB.ttf',
      'assets\\fonts\\NanumSquareEB.ttf', 'assets\\fonts\\OFL.txt', 'assets\\fonts\\FONT_NOTICE.txt', 'OPENSSL_LICENSE.txt']
      .filter((f) => !placed.files.includes(f));
    if (missing.length) throw new StepFailed(`the run folder lacked ${missing.join(', ')}`);
    if (!placed.brokerInstalled) throw new StepFailed(`${placed.brokerService} was not installed while the host ran`);
    const folderLeft = fs.existsSync(path.join(this.base, placed.runId));
    const serviceLeft = await LauncherRun.serviceExists(placed.brokerService);
    Object.assign(summary.launcher, { folderRemoved: !folderLeft, serviceRemoved: !serviceLeft });
    if (exitCode !== 0) throw new StepFailed(`launcher exit code ${exitCode}`);
    if (folderLeft) throw new StepFailed(`the run folder ${placed.runId} is still there`);
    if (serviceLeft) throw new StepFailed(`${placed.brokerService} is still installed`);
    const boxes = fs.existsSync(this.messages) ? fs.readFileSync(this.messages, 'utf8').trim() : '';
    if (boxes) throw new StepFailed(`the launcher showed: ${boxes}`);
    return { note: `run ${placed.runId}: ${placed.files.length} files and ${placed.brokerService} removed, exit 0` };
  }
}
