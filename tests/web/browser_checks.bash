# Shared body of the browser check scripts: source it after setting $build.
# The checks (tests/web/browser/*.mjs) start build/kovalink themselves in the
# home folder this prepares and drive it in headless chromium (playwright-core)
# on a loopback port; screenshots stay in <build>/web_artefacts.
source "$(dirname "${BASH_SOURCE[0]}")/../support/program_script.bash"
browser_checks_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/browser" && pwd)"
"$browser_checks_dir/../../../web/app/tools/npm_ready.sh" || fail "npm packages"

# browser_settings [line...]: the program's settings file: the lines given,
# then the web interface's port.
browser_settings() {
  mkdir -p "$work/home"
  printf '%s\r\n' "$@" '[Web interface]' "Port=$port" > "$work/home/Kovalink_Encoder.ini"
}

# run_browser_checks <checks file> <what> [argument...]: node runs the checks
# with the program, its home folder, its port, the arguments and the artefact
# folder; fails with <what> when they fail. Settings: browser_settings' (its
# plain form unless the caller wrote them).
run_browser_checks() {
  local checks="$1" what="$2"
  shift 2
  [ -f "$work/home/Kovalink_Encoder.ini" ] || browser_settings
  node "$browser_checks_dir/$checks" "$exe" "$work/home" "$port" "$@" "$(cd "$build" && pwd)/web_artefacts" ||
    fail "$what"
}
