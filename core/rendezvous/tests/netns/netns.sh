#!/bin/sh
# Runs a test program in a fresh network namespace whose loopback is up and
# also carries a LAN address, so candidate gathering sees nothing of this
# machine's interfaces and no packet leaves it. Needs root, or user
# namespaces; otherwise the test is skipped (exit 77).
set -e
inner='ip link set lo up && ip addr add 10.9.0.1/24 dev lo && exec "$0" "$@"'
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$inner" "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c "$inner" "$@"
fi
echo "no network namespace available here (needs root or user namespaces): skipped" >&2
exit 77
