#!/usr/bin/env bash
# The unread replies program test with a crowd of plain and WebSocket
# clients, every other one of each kind: a WebSocket's replies nobody takes
# count in the same bound of bytes as plain ones.
UNREAD_KIND=mixed exec bash "$(dirname "$0")/unread_replies_memory_program.sh" "$@"
