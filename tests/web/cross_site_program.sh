#!/usr/bin/env bash
# Requests from other sites to a running encoder: a name pointed at this
# machine by another site (foreign Host), a foreign Origin and a cross-site
# fetch get 403 on the routes that read or change settings, while the same
# requests from the encoder's own pages and from scripts are served. A
# settings write sent cross-site leaves the settings file as it was.
set -u
build="${1:?usage: cross_site_program.sh <build dir>}"
source "$(dirname "$0")/../support/program_script.bash"
command -v curl > /dev/null || { echo "FAIL: curl is not installed"; exit 1; }

home="$work/home"
logs="$home/Kovalink_Encoder.log"
mkdir -p "$home"
printf '[Web interface]\r\nPort=%s\r\n' "$port" > "$home/Kovalink_Encoder.ini"

start_program
sleep 0.5  # the settings file as the start left it
cp "$home/Kovalink_Encoder.ini" "$work/settings-before.ini"

base="http://127.0.0.1:$port"
status() { curl -s --path-as-is --max-time 20 -o /dev/null -w '%{http_code}' "$@"; }
own_host="Host: 127.0.0.1:$port"
# A write of the web port, as the settings page would send it.
write="/json-1/%7B%22id%22:525,%22new_value%22:%228081%22%7D"

for path in /objects.js?0 /update-1/ "$write"; do
  [ "$(status -H "Host: attacker.example:$port" "$base$path")" = 403 ] || fail "$path with a foreign Host is not refused"
  [ "$(status -H "Origin: http://attacker.example" "$base$path")" = 403 ] || fail "$path with a foreign Origin is not refused"
  [ "$(status -H "Sec-Fetch-Site: cross-site" "$base$path")" = 403 ] || fail "$path fetched cross-site is not refused"
done
# The encoder's own page and a script are served.
[ "$(status -H "$own_host" -H "Origin: http://127.0.0.1:$port" "$base/objects.js?0")" = 200 ] \
  || fail "a request of the encoder's own page is refused"
[ "$(status -H "Sec-Fetch-Site: same-origin" "$base/objects.js?-1")" = 200 ] || fail "a same-origin fetch is refused"
[ "$(status "$base/objects.js?-1")" = 200 ] || fail "a script's request is refused"
# A foreign Host is turned away everywhere, with the page that says how to come in.
curl -s --max-time 20 -H "Host: attacker.example" "$base/" | grep -q "machine's IP address" \
  || fail "the foreign-host page does not name the way in"

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc"
cmp -s "$work/settings-before.ini" "$home/Kovalink_Encoder.ini" || fail "a refused request changed the settings file"
echo "PASS"
