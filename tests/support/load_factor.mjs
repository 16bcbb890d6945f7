// How far the cores this process may use are oversubscribed right now: the
// one-minute load average, or the tasks running now when more (the average
// lags a machine that has just become busy), over the cores of its affinity
// (as nproc counts them, not the machine's), rounded up; 1 with cores to
// spare. The same factor as sanitizer_slowdown.bash and sanitizer_slowdown.h
// give the other tests.
import fs from 'node:fs';
import os from 'node:os';

export function machineLoadFactor() {
  const [load, , , running] = fs.readFileSync('/proc/loadavg', 'utf8').split(' ');
  const busy = Math.max(Number(load), Number(running.split('/')[0]) - 1);
  return Math.max(1, Math.ceil(busy / os.availableParallelism()));
}
