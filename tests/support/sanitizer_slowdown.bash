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
# affinity (every thread of every process in state R whose last core is one
# of them, the count's own tasks left out) over those cores, rounded up,
# multiplies the bound too, so a busy machine makes a test slower, never red.
# The machine's load average would count the other cores' work too (under
# taskset -c 6,7 on a machine loaded to 30 it gave 15 while those two cores
# were idle). On cores to spare it is 1 and the bounds hold as written. A
# script that waits long can ask again (current_load_factor): the suite's
# first jobs make a quiet machine busy. The same factor as load_factor.mjs
# and sanitizer_slowdown.h give; a check that judges by it prints it.
current_load_factor() {
  local cores
  cores=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  # One line per task (cat goes on past a task that ended meanwhile, and its
  # failure for that one ends no script run with pipefail); the fields follow
  # the name's last ')': the state is field 3, the parent field 4, the last
  # core field 39. The count's own tasks are this shell's children (awk, and
  # the group that runs cat); cat itself came after the list of files was
  # made. Runnable or not, awk is left out either way.
  { cat /proc/[0-9]*/task/[0-9]*/stat 2> /dev/null || true; } | awk -v cores="$cores" -v self="$BASHPID" '
    BEGIN { n = split(cores, parts, ","); count = 0
      for (i = 1; i <= n; i++) { m = split(parts[i], r, "-"); to = (m > 1 ? r[2] : r[1])
        for (c = r[1] + 0; c <= to + 0; c++) { on[c] = 1; count++ } }
      if (count == 0) count = 1 }
    { s = $0; sub(/^.*\) /, "", s); split(s, f, " ")
      if (f[1] == "R" && (f[37] in on) && f[2] != self) runnable++ }
    END {
      x = runnable / count; v = int(x); if (v < x) v++; print (v > 1 ? v : 1) }
  '
}
slowdown=$((sanitizer_factor * $(current_load_factor)))
