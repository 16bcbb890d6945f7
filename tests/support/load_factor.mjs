// How far the cores this process may use are oversubscribed right now by the
// load that is not the check's own: the tasks runnable on them (every thread
// in state R whose last core is one of the affinity's, less those of the
// check's process tree: checkRoot, its threads and its descendants, the
// program under test and the flood's threads included; the mean of LOOKS
// looks LOOK_GAP_MS apart, one look catches a moment) over the cores of the
// affinity (as nproc counts them, not the machine's), rounded up; 1 with
// cores to spare. A check that counted its own tasks would widen its bound by
// its own load (four flood threads and a spinning program made "within 1 s"
// 3-4 s); the machine's load average would count the other cores' work too
// (under taskset -c 6,7 on a machine loaded to 30 it gave 15 while those two
// cores were idle). The same count as sanitizer_slowdown.bash and
// sanitizer_slowdown.h give the other tests; a check that judges by it prints
// it (loadFactorText).
import fs from 'node:fs';
import os from 'node:os';

const LOOKS = 4;
const LOOK_GAP_MS = 5;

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

// The process whose tree is the check's own: KOVALINK_CHECK_ROOT when set
// (sanitizer_slowdown.bash sets it to the script test's shell, so the
// programs it starts are the node check's own too), else this process.
export function checkRoot() {
  const root = Number.parseInt(process.env.KOVALINK_CHECK_ROOT || '', 10);
  return root > 0 ? root : process.pid;
}

// The tasks runnable now on those cores that are not the check's own. proc:
// another folder in /proc's form, for the count's own check.
export function runnableOnAffinity(cores = affinityCores(), proc = '/proc') {
  const root = checkRoot();
  const parentOf = new Map();
  const runnable = [];  // the process of each task counted
  for (const p of fs.readdirSync(proc)) {
    if (!/^\d+$/.test(p)) continue;
    let tasks = [];
    try { tasks = fs.readdirSync(`${proc}/${p}/task`); } catch { continue; }  // ended meanwhile
    for (const t of tasks) {
      let stat;
      try { stat = fs.readFileSync(`${proc}/${p}/task/${t}/stat`, 'latin1'); } catch { continue; }  // ended
      // The name may hold spaces and parentheses: the fields follow its last ')'.
      // The state is field 3, the parent field 4 (a thread's is its process's), the last core field 39.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parentOf.set(Number(p), Number(fields[1]));
      if (fields[0] === 'R' && cores.has(Number(fields[36]))) runnable.push(Number(p));
    }
  }
  // A process is the check's own when its line of parents reaches the root.
  const own = new Map();
  const isOwn = (pid) => {
    const line = [];
    let verdict = false;
    for (let p = pid; line.length <= parentOf.size;) {
      if (p === root) { verdict = true; break; }
      if (own.has(p)) { verdict = own.get(p); break; }
      line.push(p);
      const up = parentOf.get(p);
      if (!(up > 0)) break;
      p = up;
    }
    for (const p of line) own.set(p, verdict);
    return verdict;
  };
  return runnable.filter((pid) => !isOwn(pid)).length;
}

export function loadFactorNow(proc = '/proc') {
  const cores = affinityCores();
  let runnable = 0;
  for (let i = 0; i < LOOKS; ++i) {
    if (i > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, LOOK_GAP_MS);
    runnable += runnableOnAffinity(cores, proc);
  }
  return Math.max(1, Math.ceil(runnable / LOOKS / cores.size));
}

// loadFactorNow, as the checks ask for it in their loops (each wait's look)
// while a look reads the state of every task on the machine, and blocks this
// thread for it: a look within the last half second on the same affinity
// answers.
let last = null;
export function machineLoadFactor() {
  const on = [...affinityCores()].join(',');
  if (!last || last.on !== on || !(performance.now() - last.at < 500)) {
    const factor = loadFactorNow();
    last = { on, at: performance.now(), factor };
  }
  return last.factor;
}

export const loadFactorText = (factor) =>
  `load factor ${factor} (tasks runnable on the ${affinityCores().size} cores of this process's affinity, ` +
  'the check\'s own left out)';
