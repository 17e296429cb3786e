#!/bin/sh
# Runs a test program in a fresh network namespace with a veth pair: its
# first end carries 10.66.0.1/24 with the subnet's broadcast address and the
# default route, so that datagrams to 10.66.0.255 and to 255.255.255.255 come
# back to this namespace's own sockets and no packet leaves it. Needs root, or
# user namespaces; otherwise the test is skipped (exit 77).
set -e
inner='ip link set lo up && ip link add zb0 type veth peer name zb1 && ip addr add 10.66.0.1/24 brd + dev zb0 &&
ip link set zb0 up && ip link set zb1 up && ip route add default dev zb0 && exec "$0" "$@"'
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$inner" "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c "$inner" "$@"
fi
echo "no network namespace available here (needs root or user namespaces): skipped" >&2
exit 77
