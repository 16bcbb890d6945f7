# How much slower the program in $build runs than a plain build: a time bound
# of a script test is multiplied by $slowdown. ThreadSanitizer checks every
# memory access (start-up takes tens of seconds on a loaded machine),
# AddressSanitizer costs about twice. A plain build keeps the bounds as they
# are. Source it after setting $build. (tests/support/sanitizer_slowdown.h gives
# the test binaries the same factors.)
# $sanitizer names the sanitizer ("" in a plain build): its shadow memory
# counts in the process's peak, so memory bounds hold in a plain build only.
sanitizer="$(sed -n 's/^KOVALINK_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
slowdown=1
case "$sanitizer" in
  thread) slowdown=8 ;;
  address) slowdown=3 ;;
esac
