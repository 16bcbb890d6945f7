// build/kovalink run by the browser tests: started in a home folder of its
// own, stopped by its recorded PID with SIGTERM (saving its settings), and
// killed by PID if the test ends early.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// How much slower a sanitizer's build runs (set by the test scripts).
export const slowdown = Number(process.env.KOVALINK_SLOWDOWN) || 1;

// Every start and end of a program these tests run, for the harness to tell
// a page that loads itself again after its program went away (it takes a new
// page by itself) from one that does so without cause.
export const programEvents = { starts: 0, ends: 0 };

export class Kovalink {
  constructor(exe, home, port, env = {}) {
    Object.assign(this, { exe, home, port, env, child: null, runs: 0 });
    process.on('exit', () => this.kill());
  }

  logText() {
    const dir = path.join(this.home, 'Kovalink_Encoder.log');
    if (!fs.existsSync(dir)) return '';
    return fs.readdirSync(dir).filter((f) => f.endsWith('.log'))
      .map((f) => fs.readFileSync(path.join(dir, f), 'latin1')).join('\n');
  }

  // The web server retries a port another program holds; its line then says
  // "is listening on port ... again".
  async start() {
    const before = (this.logText().match(/Web interface (?:is )?listening on port/g) || []).length;
    this.runs++;
    const out = fs.openSync(path.join(this.home, `out${this.runs}.txt`), 'w');
    this.child = spawn(this.exe, [], {
      cwd: this.home,
      env: { ...process.env, HOME: this.home, ...this.env },
      stdio: ['ignore', out, out],
    });
    programEvents.starts++;
    this.child.once('exit', () => { programEvents.ends++; });
    const seconds = 30 * slowdown;
    const end = Date.now() + seconds * 1000;
    while ((this.logText().match(/Web interface (?:is )?listening on port/g) || []).length <= before) {
      if (this.child.exitCode !== null) throw new Error('kovalink exited during start-up: ' + this.output());
      if (Date.now() > end) throw new Error(`kovalink does not listen after ${seconds} s`);
      await new Promise((r) => setTimeout(r, 50));
    }
    return this.child.pid;
  }

  output() {
    const f = path.join(this.home, `out${this.runs}.txt`);
    return fs.existsSync(f) ? fs.readFileSync(f, 'latin1').split('\n').filter((l) => !l.startsWith('ALSA lib')).slice(-20).join('\n') : '';
  }

  // SIGTERM to the recorded PID; resolves with the exit status. A hang guard:
  // a program still running 60 s (scaled) later is killed, and the stop fails.
  stop() {
    const child = this.child;
    if (!child || child.exitCode !== null) return Promise.resolve(child ? child.exitCode : 0);
    const seconds = 60 * slowdown;
    return new Promise((resolve, fail) => {
      const guard = setTimeout(() => {
        this.kill();
        fail(new Error(`kovalink did not end within ${seconds} s of SIGTERM: ` + this.output()));
      }, seconds * 1000);
      child.once('exit', (code) => {
        clearTimeout(guard);
        resolve(code);
      });
      process.kill(child.pid, 'SIGTERM');
    });
  }

  kill() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      try { process.kill(this.child.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
}
