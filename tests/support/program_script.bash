# Shared start of the script tests that run build/kovalink in a fresh home
# folder: a work folder removed at exit (the program, started by the caller
# with its PID in $pid, is killed first), a failure report that shows the
# program's output and logs plus the files named in $fail_files, and a free
# loopback port. Source it after setting $build.
exe="$(cd "$build" && pwd)/kovalink"
source "$(dirname "${BASH_SOURCE[0]}")/sanitizer_slowdown.bash"
export KOVALINK_SLOWDOWN="$slowdown"  # the node checks' time bounds scale by it too
export KOVALINK_SANITIZER_FACTOR="$sanitizer_factor"  # its part that is not the load
[ -x "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
command -v node > /dev/null || { echo "FAIL: node is not installed (scripts/setup installs nodejs)"; exit 1; }

work=$(mktemp -d)
pid=""
fail_files=()
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/home/out.txt "$work"/home/err.txt "$work"/home/Kovalink_Encoder.log/kovalink_*.log "${fail_files[@]}"; do
    [ -f "$f" ] && { echo "--- $f:"; grep -v '^ALSA lib' "$f" | cut -c1-300 | tail -n 30; }
  done
  exit 1
}

# No sound card of ours, none started on demand.
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kovalink-script-test-$$"

# A port for the program to listen on, free now: picked below the kernel's
# range of ephemeral ports (32768 and up), which the other tests' client
# connections take by the thousand, so that none of them holds it by the time
# the program binds it. $1: a port not to take.
free_port() {
  node -e '
    const net = require("net");
    const taken = Number(process.argv[1]);
    const tryPort = () => {
      const p = 20000 + Math.floor(Math.random() * 12000);
      if (p === taken) return tryPort();
      const s = net.createServer();
      s.once("error", tryPort);
      s.listen(p, "0.0.0.0", () => s.close(() => console.log(p)));
    };
    tryPort();' "${1:-0}"
}
port=$(free_port)
[ -n "$port" ] || fail "no free loopback port"

# Starts the program with $home as its home and working folder (its output
# added to out.txt and err.txt), sets $pid and waits until its log says the
# web interface listens on port $1 (default $port; "again" when something
# else held it at the first try): 30 s, longer under a sanitizer.
start_program() {
  local on="${1:-$port}" i
  ( cd "$home" && HOME="$home" exec "$exe" >> "$home/out.txt" 2>> "$home/err.txt" ) &
  pid=$!
  for i in $(seq 1 $((600 * slowdown))); do
    cat "$home"/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null |
      grep -qE "Web interface (listening on port $on|is listening on port $on again)" && return 0
    kill -0 "$pid" 2>/dev/null || fail "exited during start-up"
    sleep 0.05
  done
  fail "the web interface is not listening on port $on after $((30 * slowdown)) s"
}

# element_id <NAME>: the element ID that params/param_ids.h gives NAME.
element_id() {
  sed -n "s/^ *$1 = \([0-9]*\),.*/\1/p" "$(dirname "${BASH_SOURCE[0]}")/../../params/param_ids.h"
}

# board_entries: the message board as the running program's web interface on
# $port serves it, one "<count> x <text>" line per entry shown (the text
# without its time prefix). The answer stays in $work/board.json.
board_entries() {
  curl -s --max-time 20 -o "$work/board.json" \
    "http://127.0.0.1:$port/json-1/%7B%22$(element_id ID_ORBECK_KOEK_ERRORS)%22%3A%7B%7D%7D" || return 1
  node -e '
const answer = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const board = answer[Object.keys(answer)[0]];
for (const k of Object.keys(board).filter((k) => /^[0-9]+$/.test(k)))
  console.log(`${board[k].count} x ${board[k].text.replace(/^\S+ \S+ /, "")}`);' "$work/board.json"
}

# stop_program: SIGTERM and a clean exit (status 0).
stop_program() {
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit status $rc"
}

# stop_program_and_pass: the usual end of a script: SIGTERM, a clean exit, PASS.
stop_program_and_pass() {
  stop_program
  echo "PASS"
}
