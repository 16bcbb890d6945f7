# How much slower the program in $build runs than a plain build: a time bound
# of a script test is multiplied by $slowdown. ThreadSanitizer checks every
# memory access (start-up takes tens of seconds on a loaded machine),
# AddressSanitizer costs about twice. A plain build keeps the bounds as they
# are. Source it after setting $build.
slowdown=1
case "$(sed -n 's/^KOVALINK_SANITIZE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)" in
  thread) slowdown=8 ;;
  address) slowdown=3 ;;
esac
