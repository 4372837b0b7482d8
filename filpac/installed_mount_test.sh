#!/usr/bin/env bash
# An installed filpac finds its mount module where it was installed: an
# unmount where nothing is mounted is refused in the module's words (which
# needs no FUSE device), and where /dev/fuse can be used, ARCHIVE mounted in
# the background shows each file as filpac extract writes it, and filpac
# unmount ends the mount. Neither filpac itself nor any command but mount
# and unmount loads libfuse3.
#
#   installed_mount_test.sh ARCHIVE FILPAC...
#
# FILPAC... is the command that runs the installed filpac (e.g. with env
# and LD_LIBRARY_PATH for a tree moved elsewhere). Exit status 1, saying
# why, on a failure.
set -euo pipefail
archive=$1
shift
filpac=("$@")

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
scratch=$(mktemp -d)
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then
    "${filpac[@]}" unmount --lazy "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/mnt" "$scratch/extracted"

said=$("${filpac[@]}" unmount "$scratch/mnt" 2>&1) && fail "filpac unmount of an empty directory passed"
[ "$said" = "filpac: $scratch/mnt: cannot unmount: no FUSE file system is mounted there" ] ||
  fail "the installed filpac does not run its mount module: $said"
LD_DEBUG=files "${filpac[@]}" list "$archive" > /dev/null 2> "$scratch/loaded"
grep -q 'file=libfilpac\.so\.0' "$scratch/loaded" || fail "LD_DEBUG gave no account of the objects loaded"
if grep 'file=libfuse3' "$scratch/loaded"; then
  fail "filpac list loads libfuse3"
fi

if ! [ -c /dev/fuse ] || ! (: <> /dev/fuse) 2> /dev/null; then
  echo "installed mount module found; no real mount: /dev/fuse cannot be used here"
  exit 0
fi
if [ "$(id -u)" != 0 ] && ! command -v fusermount3 > /dev/null; then
  echo "installed mount module found; no real mount: not root, and no fusermount3"
  exit 0
fi
"${filpac[@]}" extract -C "$scratch/extracted" "$archive"
"${filpac[@]}" mount "$archive" "$scratch/mnt" || fail "the installed filpac cannot mount $archive"
mounted=$scratch/mnt
diff -r "$scratch/extracted" "$scratch/mnt" || fail "the mount shows other files than extract writes"
"${filpac[@]}" unmount "$scratch/mnt" || fail "the installed filpac cannot unmount"
mounted=""
[ -z "$(ls -A "$scratch/mnt")" ] || fail "the mount point is not empty after the unmount"
echo "installed mount module: mounted, read and unmounted $archive"
