// The host under Wine, started through vln-exitcode (which prints the
// Windows exit code when the program ends), and that exit code.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { winPath } from './desk.mjs';

export class HostRun {
  // program: the host, or a portable launcher that starts it.
  constructor(bin, program, env) {
    this.exit = null;
    this.child = spawn('wine', [path.join(bin, 'vln-exitcode.exe'), winPath(program)],
      { stdio: ['ignore', 'pipe', 'pipe'], env });
    let out = '';
    this.child.stdout.on('data', (d) => { out += d; });
    this.child.on('exit', () => {
      const m = /(-?\d+)\s*$/.exec(out.trim());
      this.exit = m ? Number(m[1]) : -1;
    });
  }
}
