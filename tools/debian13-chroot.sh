#!/usr/bin/env bash
# Runs a command as root inside a Debian system tree (the one tools/debian13-root.sh makes):
#
#   tools/debian13-chroot.sh [--overlay DIR] [--bind HOSTDIR:DIR]... ROOT COMMAND [ARG...]
#
# --overlay DIR  the tree stays untouched: everything written goes to DIR/upper (through an
#                overlay mounted on DIR/merged), so that a run starts from the same system
#                every time and what it left can be read afterwards in DIR/upper.
# --bind H:D     the host's directory H seen at D inside the system.
#
# Everything happens in a mount namespace and a PID namespace of its own: the system's root is
# a mount point (the end-to-end tests mount over parts of it in namespaces of their own), with
# /proc of the new PID namespace, the host's /sys, /dev and /dev/pts, a fresh /run, and the
# host's resolv.conf. When the command ends, or this script is killed, every process it
# started ends with it (the kernel kills a PID namespace's processes when its first one ends)
# and every mount goes with the namespace, on success and on failure alike.
#
# The command gets a clean environment: PATH, HOME, LANG=C.UTF-8, and CI and TERM when set.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "debian13-chroot: needs root (chroot, mounts and namespaces)" >&2
    exit 1
  fi
  # PID 1 of the new namespace is this script again, a bash that reaps the orphans the
  # command leaves; --kill-child ends the namespace when unshare itself is killed. unshare
  # ignores SIGINT and SIGTERM while it waits, so they are passed on to it as SIGKILL.
  unshare --mount --propagation private --pid --fork --kill-child -- "$0" --inside "$@" &
  namespace=$!
  trap 'kill -KILL "$namespace" 2>/dev/null' INT TERM HUP
  status=0
  wait "$namespace" || status=$?
  # After a signal, wait returned early: the namespace is ending; wait for the end.
  while kill -0 "$namespace" 2>/dev/null; do wait "$namespace" || status=$?; done
  exit "$status"
fi
shift

overlay=
binds=()
while [ $# -gt 0 ]; do
  case $1 in
    --overlay) overlay=$2; shift 2 ;;
    --bind) binds+=("$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [--overlay DIR] [--bind HOSTDIR:DIR]... ROOT COMMAND [ARG...]" >&2; exit 2; }
tree=$1
shift

if [ -n "$overlay" ]; then
  mkdir -p "$overlay/upper" "$overlay/work" "$overlay/merged"
  mount -t overlay overlay -o "lowerdir=$tree,upperdir=$overlay/upper,workdir=$overlay/work" "$overlay/merged"
  root=$overlay/merged
else
  mount --bind "$tree" "$tree"
  root=$tree
fi

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"  # with /dev/pts, /dev/shm and /dev/mqueue
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
rm -f "$root/etc/resolv.conf"
touch "$root/etc/resolv.conf"
mount --bind "$(readlink -f /etc/resolv.conf)" "$root/etc/resolv.conf"
for b in ${binds[@]+"${binds[@]}"}; do
  mkdir -p "$root/${b#*:}"
  mount --bind "${b%%:*}" "$root/${b#*:}"
done

env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root USER=root
     LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8)
[ -n "${CI:-}" ] && env+=("CI=$CI")
[ -n "${TERM:-}" ] && env+=("TERM=$TERM")
# Not exec'd: this bash stays PID 1 and reaps what the command leaves behind.
status=0
chroot "$root" /usr/bin/env -i "${env[@]}" "$@" || status=$?
exit "$status"
