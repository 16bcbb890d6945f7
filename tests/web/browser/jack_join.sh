#!/usr/bin/env bash
# Joins the test feeder to the encoder's PortAudio input on the JACK server
# named by JACK_DEFAULT_SERVER, replacing the silent system capture.
set -u
for _ in $(seq 1 300); do
  target=$(jack_lsp 2>/dev/null | grep -m1 '^PortAudio:.*in')
  if [ -n "$target" ]; then
    jack_disconnect system:capture_1 "$target" 2>/dev/null
    jack_connect kovalink_feeder:out "$target" 2>/dev/null
    jack_lsp -c 2>/dev/null | grep -A3 '^kovalink_feeder:out' | grep -qF "$target" && exit 0
  fi
  sleep 0.1
done
echo "no PortAudio input port to join: $(jack_lsp 2>&1 | tr '\n' ' ')" >&2
exit 1
