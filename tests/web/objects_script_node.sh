#!/usr/bin/env bash
# The page script of a running encoder, as a browser would run it: the
# program starts in a fresh home folder with a settings file (web port on a
# free loopback port, a destination, an allow-list full of awkward characters,
# a stream key), "/objects.js?-1" is fetched over loopback and evaluated in
# Node's vm module. It must evaluate, declare the 471 elements of the page
# with 48 help lines, carry the values of the settings file and never the key.
set -u
build="${1:?usage: objects_script_node.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
here="$(cd "$(dirname "$0")" && pwd)"
fail_files=("$work"/facts.txt)
key=00112233445566778899aabbccddeeff

mkdir -p "$work/home"
printf '%s\r\n' \
  '[Web interface]' \
  "Port=$port" \
  'Whitelist=</script> "q" it'"'"'s \\back\nnext' \
  '[Orbeck Kovalink Vorored]' \
  'Orbeck Kovalink Enabled 0=1' \
  'Orbeck Kovalink IP 0=127.0.0.1' \
  'Orbeck Kovalink Port 0=39871' \
  'Orbeck Kovalink Redundancy packet delay=20' \
  "Stream hash key=$key" > "$work/home/Kovalink_Encoder.ini"

( cd "$work/home" && HOME="$work/home" exec "$exe" > "$work/home/out.txt" 2> "$work/home/err.txt" ) &
pid=$!
started=""
for i in $(seq 1 600); do
  if cat "$work"/home/Kovalink_Encoder.log/kovalink_*.log 2>/dev/null | grep -q "Web interface listening on port $port"; then
    started=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || fail "exited during start-up"
  sleep 0.05
done
[ -n "$started" ] || fail "the web interface is not listening on port $port after 30 s"

# The reply exactly as it arrives, read until the server closes.
node -e '
const net = require("net"), fs = require("fs");
const c = net.connect(Number(process.argv[1]), "127.0.0.1", () => c.write("GET /objects.js?-1 HTTP/1.0\r\n\r\n"));
const parts = [];
c.on("data", (d) => parts.push(d));
c.on("end", () => {
  fs.writeFileSync(process.argv[2], Buffer.concat(parts));
  process.exit(0);
});
c.on("error", (e) => { console.error(e.message); process.exit(1); });
setTimeout(() => { console.error("time-out"); process.exit(1); }, 20000);
' "$port" "$work/reply.txt" || fail "fetch of /objects.js?-1"

node "$here/data/objects_check.js" "$work/reply.txt" > "$work/facts.txt" || fail "the script does not evaluate"

fact() { grep -m1 "^$1 " "$work/facts.txt" | cut -d' ' -f2-; }
widget() { grep -m1 "^w $1 " "$work/facts.txt" | cut -d' ' -f3-; }
has() { widget "$1" | grep -qF -- "$2" || fail "WIDGET[$1] lacks $2: $(widget "$1" | cut -c1-400)"; }

[ "$(fact gui)" = "-1" ] || fail "GUI index $(fact gui)"
[ "$(fact declarations)" = "471" ] || fail "$(fact declarations) declarations, not 471"
[ "$(fact helps)" = "48" ] || fail "$(fact helps) help lines, not 48"
grep -q "^head \"HTTP/1.0 200 OK\\\\r\\\\nContent-Type: application/javascript; charset=UTF-8\\\\r\\\\nCache-Control: no-cache" \
  "$work/facts.txt" || fail "reply head"

# The values of the settings file.
has 525 "\"type\":13,"
has 525 "\"value\":\"$port\","
has 4217 "\"value\":1,"
has 4317 "\"value\":\"127.0.0.1\","
has 4417 "\"value\":\"39871\","
has 4588 "\"value_number\":\"20\""
has 4121 '"value":"</script> \"q\" it'"'"'s \\back\nnext",'
# The stream key is never sent; no element is a password element (whose
# typed text the browser would send as a digest).
has 5350 '"is_password":false,"value":"",'
grep -q '"is_password":true' "$work/facts.txt" && fail "an element is a password element"
grep -qF "$key" "$work/reply.txt" && fail "the stream key is in the script"
# Help lines: destination 9 has them, destination 10 not; the GPS switch not.
has 4226 '"help":"Enables or disables sending Kovalink traffic to each destination individually."'
widget 4227 | grep -q '"help"' && fail "destination 10 has help"
widget 6679 | grep -q '"help"' && fail "the GPS switch has help"
has 525 "\"help\":\"Web interface port number.\\n\\nThe port number at which the web interface can be reached."

stop_program_and_pass
