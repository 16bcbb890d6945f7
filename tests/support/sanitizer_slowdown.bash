# How much slower the program in $build runs than a plain build on a machine
# with cores to spare: a time bound of a script test is multiplied by $slowdown. ThreadSanitizer checks every
# memory access (start-up takes tens of seconds on a loaded machine),
# AddressSanitizer costs about twice. A plain build keeps the bounds as they
# are. Source it after setting $build. (tests/support/sanitizer_slowdown.h gives
# the test binaries the same factors.)
# $sanitizer names the sanitizer ("" in a plain build): its shadow memory
# counts in the process's peak, so memory bounds hold in a plain build only.
sanitizer="$(sed -n 's/^KOVALINK_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
sanitizer_factor=1
case "$sanitizer" in
  thread) sanitizer_factor=8 ;;
  address) sanitizer_factor=3 ;;
esac
# A machine whose cores are all taken (a parallel build, a full test run)
# serves more slowly still: the tasks runnable on the cores of this shell's
# affinity (every thread in state R whose last core is one of them) that are
# not the check's own, over those cores, rounded up, multiplies the bound too,
# so a busy machine makes a test slower, never red. The check's own are the
# tasks of the process tree of $KOVALINK_CHECK_ROOT, which a script that
# sources this sets to itself unless a check that runs it named its own: the
# program it starts, its node checks and their flood threads, and the count's
# own grep and awk. A check that counted them would widen its bound by its own
# load (four flood threads and a spinning program made "within 1 s" 3-4 s).
# The machine's load average would count the other cores' work too (under
# taskset -c 6,7 on a machine loaded to 30 it gave 15 while those two cores
# were idle). On cores to spare it is 1 and the bounds hold as written. A
# script that waits long can ask again (current_load_factor): the suite's
# first jobs make a quiet machine busy. The same count as load_factor.mjs and
# sanitizer_slowdown.h give (the mean of 4 looks 5 ms apart); a check that
# judges by it prints it.
export KOVALINK_CHECK_ROOT="${KOVALINK_CHECK_ROOT:-$$}"
current_load_factor() {
  local proc="${1:-/proc}" cores look  # $1: another folder in /proc's form, for the count's own check
  cores=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  # Each look: grep prints every task's stat line after its file's name and a
  # colon (it goes on past the file of a task that ended meanwhile, whose read
  # fails, and its failure for that one ends no script run with pipefail; awk
  # would end at such a read), then a line "look". The fields follow the
  # name's last ')': the state is field 3, the parent field 4 (a thread's is
  # its process's), the last core field 39.
  for look in 1 2 3 4; do
    [ "$look" -eq 1 ] || sleep 0.005
    { LC_ALL=C grep -a -s -H '' "$proc"/[0-9]*/task/[0-9]*/stat || true; }
    echo look
  done | awk -v cores="$cores" -v root="${KOVALINK_CHECK_ROOT:-$$}" -v from="$proc/" '
    BEGIN { n = split(cores, parts, ","); count = 0
      for (i = 1; i <= n; i++) { m = split(parts[i], r, "-"); to = (m > 1 ? r[2] : r[1])
        for (c = r[1] + 0; c <= to + 0; c++) { on[c] = 1; count++ } }
      if (count == 0) count = 1 }
    $0 == "look" { looks++; next }
    { end = index($0, "/stat:"); if (end == 0) next
      split(substr($0, length(from) + 1, end - length(from) - 1), path, "/"); pid = path[1]
      s = substr($0, end + 6); sub(/^.*\) /, "", s); split(s, f, " ")
      if (!(pid in parent)) processes++
      parent[pid] = f[2]
      if (f[1] == "R" && (f[37] in on)) runnable[++tasks] = pid }
    # Whether process p is of the check: its line of parents reaches the root.
    function own(p,   q, k, v) {
      v = 0; k = 0
      for (q = p; k <= processes; k++) {
        if (q == root) { v = 1; break }
        if (q in verdict) { v = verdict[q]; break }
        if (!(q in parent) || parent[q] <= 0) break
        q = parent[q]
      }
      for (q = p; k-- > 0 && !(q in verdict); q = parent[q]) verdict[q] = v
      return v
    }
    END { for (i = 1; i <= tasks; i++) if (!own(runnable[i])) others++
      x = others / (looks > 0 ? looks : 1) / count; v = int(x); if (v < x) v++; print (v > 1 ? v : 1) }
  '
}
slowdown=$((sanitizer_factor * $(current_load_factor)))
