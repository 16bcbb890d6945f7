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
# serves more slowly still: the one-minute load average over the core count,
# rounded up, multiplies the bound too, so a busy machine makes a test slower,
# never red. On a machine with cores to spare it is 1 and the bounds hold as written.
# The average lags a machine that has just become busy, so the tasks running
# right now count too, whichever is more. A script that waits long can ask
# again (current_load_factor): the suite's first jobs make a quiet machine busy.
current_load_factor() {
  awk -v n="$(nproc)" '{ split($4, r, "/"); l = $1; if (r[1] - 1 > l) l = r[1] - 1
    f = int(l / n); if (f < l / n) f++; print (f > 1 ? f : 1) }' /proc/loadavg
}
slowdown=$((sanitizer_factor * $(current_load_factor)))
