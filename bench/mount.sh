#!/usr/bin/env bash
# Times filpac mount: reading every file of the big workload (8 x 64 MiB)
# through the mount with cat against cat of the archive itself, ls -l of the
# many-small workload's 65535 files, and the time filpac mount takes to
# return with that archive mounted.
#
#   bench/mount.sh [--smoke]
#
# The workloads are made by make_workload in $SORVEL_BENCH_DIR (default
# /dev/shm/filpac-mount-bench). Needs hyperfine and a usable /dev/fuse.
# "cold" runs each time on a fresh mount (nothing of it in the kernel's
# caches; the archive itself stays in the page cache), "warm" on a mount
# that was read before. The goals: cat through the mount at 70 % of the
# archive's own throughput or better, ls -l under 0.5 s, mount under 50 ms.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 runs=10 warmup=2
if [ "${1:-}" = "--smoke" ]; then
  scale=64 runs=2 warmup=0
fi
command -v hyperfine >/dev/null || { echo "missing: hyperfine" >&2; exit 1; }
[ -c /dev/fuse ] || { echo "no /dev/fuse: cannot mount" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release --target filpac make_workload >/dev/null
filpac="$PWD/build/release/filpac"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh
keep_archive() { rm -rf "$1/files" "$1/names.txt"; }

base="${SORVEL_BENCH_DIR:-/dev/shm/filpac-mount-bench}/scale-$scale"
mkdir -p "$base"
for workload in big many-small; do
  [ -e "$base/$workload/ready" ] || generate_workload "$base/$workload" "$workload" "$scale" keep_archive
done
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
# One --prepare for each command, in order.
eval "$(remount "$big")"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/cat.json" \
  --prepare true --prepare true --prepare "$(remount "$big")" \
  -n "cat archive" "cat '$big' > /dev/null" \
  -n "cat mount warm" "cat '$mnt'/* > /dev/null" \
  -n "cat mount cold" "cat '$mnt'/* > /dev/null"
eval "$(remount "$small")"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/ls.json" \
  --prepare true --prepare "$(remount "$small")" \
  -n "ls -l warm" "ls -l '$mnt' > /dev/null" \
  -n "ls -l cold" "ls -l '$mnt' > /dev/null"
hyperfine --style basic --runs "$runs" --warmup "$warmup" --export-json "$results/mount.json" \
  --prepare "'$filpac' unmount '$mnt' 2>/dev/null || true" \
  -n "mount 65535 entries" "'$filpac' mount '$small' '$mnt'"

/usr/bin/python3 - "$results" "$(stat -c %s "$big")" <<'EOF'
import json, sys
results, size = sys.argv[1], int(sys.argv[2])
rows = {}
for name in ("cat", "ls", "mount"):
    for r in json.load(open(f"{results}/{name}.json"))["results"]:
        rows[r["command"]] = r["median"]
print("| measure | median | goal |")
print("|---|---|---|")
base = size / rows["cat archive"] / 2**20
print(f"| cat of the archive ({size // 2**20} MiB) | {rows['cat archive'] * 1000:.1f} ms, {base:.0f} MiB/s | |")
for key in ("cat mount warm", "cat mount cold"):
    speed = size / rows[key] / 2**20
    print(f"| {key} | {rows[key] * 1000:.1f} ms, {speed:.0f} MiB/s ({100 * speed / base:.0f} %) | 70 % |")
for key in ("ls -l warm", "ls -l cold"):
    print(f"| {key}, 65535 files | {rows[key] * 1000:.1f} ms | 500 ms |")
print(f"| filpac mount, 65535 entries | {rows['mount 65535 entries'] * 1000:.1f} ms | 50 ms |")
EOF
