#!/usr/bin/env bash
# confine.sh WRITABLE... -- COMMAND [ARGUMENT...]: the file system of siftout@.service's
# sandbox, for the install test. Run as root in mount, network, IPC, host name and process
# namespaces of its own (unshare), it gives COMMAND
#   - a private, empty and writable /tmp (PrivateTmp=), in which the paths below the /tmp of the
#     caller stay reachable;
#   - read-only file systems, but for the WRITABLE directories (ProtectSystem=strict with
#     ReadWritePaths= and StateDirectory=);
#   - empty and inaccessible /home, /root and /run/user (ProtectHome=yes), unless a WRITABLE
#     directory lies below them;
#   - the file mode mask 0077 (UMask=);
# and starts it in the current directory, as seen through these mounts (WorkingDirectory=).
set -euo pipefail
writable=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  writable+=("$(realpath -e -- "$1")")
  shift
done
[ $# -ge 2 ] || { echo "usage: confine.sh WRITABLE... -- COMMAND [ARGUMENT...]" >&2; exit 2; }
shift
here=$(realpath -e .)
# The file systems to make read-only: the root's, the system's and those that hold the
# writable directories, found before any mount below changes the answer; the caller's trees
# below /tmp are added as they are mounted back.
read_only=()
for dir in / /usr /etc /var "${writable[@]}"; do
  case $dir in /tmp | /tmp/*) continue ;; esac
  read_only+=("$(findmnt -n -o TARGET -T "$dir")")
done

mount --make-rprivate /
# A new /tmp; the caller's trees below /tmp are mounted back at their places through a
# descriptor opened before.
exec 9<"$(realpath -e /tmp)"
mount -t tmpfs -o mode=1777,size=16m tmpfs /tmp
for dir in "${writable[@]}" "$here"; do
  case $dir in
    /tmp/*)
      rest=${dir#/tmp/}
      top=/tmp/${rest%%/*}
      if [ ! -d "$top" ]; then
        mkdir "$top"
        mount --no-canonicalize --rbind "/proc/self/fd/9/${rest%%/*}" "$top"
        read_only+=("$top")
      fi
      ;;
  esac
done
exec 9<&-
for dir in "${writable[@]}"; do mount --bind "$dir" "$dir"; done
for target in $(printf '%s\n' "${read_only[@]}" | sort -u); do
  mount -o remount,bind,ro "$target"
done
for dir in /home /root /run/user; do
  [ -d "$dir" ] || continue
  below=0
  for w in "${writable[@]}" "$here"; do
    case $w/ in "$dir"/*) below=1 ;; esac
  done
  [ "$below" = 1 ] || mount -t tmpfs -o mode=000,size=4k tmpfs "$dir"
done
umask 0077
cd "$here"
exec "$@"
