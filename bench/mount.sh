#!/usr/bin/env bash
# Times filpac mount: reading every file of the big workload (8 x 64 MiB)
# through the mount with cat against cat of the archive itself, ls -l of the
# many-small workload's 65535 files, and the time filpac mount takes to
# return with that archive mounted.
#
#   bench/mount.sh [--smoke]
#
# The workloads are made by make_workload in $SORVEL_BENCH_DIR (default
# /dev/shm/filpac-mount-bench). Needs hyperfine and a usable /dev/fuse;
# where /dev/fuse cannot be used it says why and ends with status 0 (the
# smoke run in CI). "cold" runs each time on a fresh mount (nothing of it in
# the kernel's caches; the archive itself stays in the page cache), "warm"
# on a mount that was read before. The goals: cat through the mount at 70 %
# of the archive's own throughput or better, ls -l under 0.5 s, mount under
# 50 ms. Beside them, what the same work costs without a mount: cat of the
# archive into a new file on tmpfs (the kernel fills as many new pages as a
# cold read through the mount does) and ls -l of the same files on tmpfs.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 runs=10 warmup=2
if [ "${1:-}" = "--smoke" ]; then
  scale=64 runs=2 warmup=0
fi
skip() {
  echo "bench/mount.sh: skipped: $*"
  exit 0
}
command -v hyperfine >/dev/null || { echo "missing: hyperfine" >&2; exit 1; }
[ -c /dev/fuse ] || skip "no /dev/fuse"
( : <>/dev/fuse ) 2>/dev/null || skip "/dev/fuse cannot be opened"
if [ "$(id -u)" != 0 ] && ! command -v fusermount3 >/dev/null; then
  skip "not root, and no fusermount3 to mount with"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target filpac make_workload >/dev/null
filpac="$PWD/build/release/filpac"
grep -q '^FUSE3_FOUND:INTERNAL=1$' build/release/CMakeCache.txt ||
  skip "filpac was built without FUSE (pkg-config found no fuse3)"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh
keep_archive() { rm -rf "$1/files" "$1/names.txt"; }

base="${SORVEL_BENCH_DIR:-/dev/shm/filpac-mount-bench}/scale-$scale"
mkdir -p "$base"
for workload in big many-small; do
  [ -e "$base/$workload/ready" ] || generate_workload "$base/$workload" "$workload" "$scale" keep_archive
done
# The many-small files themselves, for ls -l without a mount.
tree="$base/many-small/tree"
if [ ! -e "$tree/.done" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  (cd "$tree" && "$filpac" extract "$base/many-small/archive.pac" >/dev/null)
  touch "$tree/.done"
fi
mnt="$base/mnt"
mkdir -p "$mnt"
"$filpac" unmount "$mnt" 2>/dev/null || true
trap '"$filpac" unmount -z "$mnt" 2>/dev/null || true' EXIT
results="$base/results"
rm -rf "$results"
mkdir -p "$results"

# The command that mounts ARCHIVE afresh, for hyperfine's --prepare.
remount() { echo "'$filpac' unmount '$mnt' 2>/dev/null || true; '$filpac' mount '$1' '$mnt'"; }

big="$base/big/archive.pac"
small="$base/many-small/archive.pac"
# The first mount says whether this system lets us mount at all (a
# container may have the device but not the right to mount); any other
# failure is filpac's.
if ! refused=$("$filpac" mount "$big" "$mnt" 2>&1); then
  case "$refused" in
  *"cannot mount there: "* | *"cannot mount without it"*) skip "$refused" ;;
  *) echo "$refused" >&2 && exit 1 ;;
  esac
fi
# One --prepare for each command, in order.
fill="$base/fill"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/cat.json" \
  --prepare true --prepare true --prepare "$(remount "$big")" --prepare "rm -f '$fill'" \
  -n "cat archive" "cat '$big' > /dev/null" \
  -n "cat mount warm" "cat '$mnt'/* > /dev/null" \
  -n "cat mount cold" "cat '$mnt'/* > /dev/null" \
  -n "cat archive to tmpfs" "cat '$big' > '$fill'"
rm -f "$fill"
eval "$(remount "$small")"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/ls.json" \
  --prepare true --prepare "$(remount "$small")" --prepare true \
  -n "ls -l warm" "ls -l '$mnt' > /dev/null" \
  -n "ls -l cold" "ls -l '$mnt' > /dev/null" \
  -n "ls -l tmpfs" "ls -l '$tree' > /dev/null"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/mount.json" \
  --prepare "'$filpac' unmount '$mnt' 2>/dev/null || true" \
  -n "mount" "'$filpac' mount '$small' '$mnt'"

/usr/bin/python3 - "$results" "$(stat -c %s "$big")" "$(find "$tree" -type f ! -name .done | wc -l)" <<'EOF'
import json, sys
results, size, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = {}
for name in ("cat", "ls", "mount"):
    for r in json.load(open(f"{results}/{name}.json"))["results"]:
        rows[r["command"]] = r["median"]
print("| measure | median | goal |")
print("|---|---|---|")
base = size / rows["cat archive"] / 2**20
print(f"| cat of the archive ({size // 2**20} MiB) | {rows['cat archive'] * 1000:.1f} ms, {base:.0f} MiB/s | |")
for key in ("cat mount warm", "cat mount cold", "cat archive to tmpfs"):
    speed = size / rows[key] / 2**20
    goal = "" if key == "cat archive to tmpfs" else "70 %"
    print(f"| {key} | {rows[key] * 1000:.1f} ms, {speed:.0f} MiB/s ({100 * speed / base:.0f} %) | {goal} |")
for key in ("ls -l warm", "ls -l cold", "ls -l tmpfs"):
    goal = "" if key == "ls -l tmpfs" else "500 ms"
    print(f"| {key}, {files} files | {rows[key] * 1000:.1f} ms | {goal} |")
print(f"| filpac mount, {files} entries | {rows['mount'] * 1000:.1f} ms | 50 ms |")
EOF
