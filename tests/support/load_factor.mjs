// How far the cores this process may use are oversubscribed right now: the
// tasks runnable on them (every thread of every process in state R whose
// last core is one of the affinity's, less the thread that counts; the mean
// of a few looks, one look catches a moment) over the cores of the affinity
// (as nproc counts them, not the machine's), rounded up; 1 with cores to
// spare. The machine's load average would count the other cores' work too:
// under taskset -c 6,7 on a machine loaded to 30 it gave 15 while those two
// cores were idle. The same factor as sanitizer_slowdown.bash and
// sanitizer_slowdown.h give the other tests; a check that judges by it
// prints it (loadFactorText).
import fs from 'node:fs';
import os from 'node:os';

// The cores of this process's affinity.
export function affinityCores() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  const list = (status.match(/^Cpus_allowed_list:\s*(\S+)/m) || [])[1] || '';
  const cores = new Set();
  for (const part of list.split(',').filter(Boolean)) {
    const [from, to] = part.split('-').map(Number);
    for (let c = from; c <= (Number.isFinite(to) ? to : from); ++c) cores.add(c);
  }
  return cores.size ? cores : new Set(Array.from({ length: os.availableParallelism() }, (_, i) => i));
}

// The tasks runnable now on those cores, less this thread.
export function runnableOnAffinity(cores = affinityCores()) {
  const self = fs.readlinkSync('/proc/thread-self').split('/').pop();
  let runnable = 0;
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${p}/task`); } catch { continue; }  // ended meanwhile
    for (const t of tasks) {
      if (t === self) continue;
      let stat;
      try { stat = fs.readFileSync(`/proc/${p}/task/${t}/stat`, 'latin1'); } catch { continue; }
      // The name may hold spaces and parentheses: the fields follow its last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'R' && cores.has(Number(fields[36]))) ++runnable;  // fields 3 and 39
    }
  }
  return runnable;
}

export function machineLoadFactor() {
  const cores = affinityCores();
  const looks = 2;
  let runnable = 0;
  for (let i = 0; i < looks; ++i) {
    if (i > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 5);
    runnable += runnableOnAffinity(cores);
  }
  return Math.max(1, Math.ceil(runnable / looks / cores.size));
}

export const loadFactorText = (factor) =>
  `load factor ${factor} (tasks runnable on the ${affinityCores().size} cores of this process's affinity)`;
