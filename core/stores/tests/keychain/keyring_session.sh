#!/bin/bash
# Runs a program against a fresh, unlocked gnome-keyring in the current D-Bus
# session, with a temporary HOME. Start it as:
#   dbus-run-session -- bash keyring_session.sh PROGRAM [ARGS...]
set -euo pipefail

work=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
unset DISPLAY

# The keyring password goes on standard input; the daemon creates and unlocks
# a new login keyring with it.
eval "$(printf '%s' "keyring-test-$$" | gnome-keyring-daemon --unlock --components=secrets)"
# The daemon claims its bus name after --unlock returns; wait for it (a call
# before that would have the bus start a second daemon).
owner_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ {print $2}'
}
deadline=$((SECONDS + 10))
until daemon=$(owner_pid) && [ -n "$daemon" ]; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "gnome-keyring-daemon did not claim org.freedesktop.secrets" >&2
    exit 1
  fi
  sleep 0.05
done

timeout 120 "$@"
