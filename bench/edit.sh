#!/usr/bin/env bash
# Times filpac update replacing one 1 KiB entry of the big workload's
# archive (8 x 64 MiB, plus that entry) against a plain copy of the archive,
# cp --reflink=never, on the same file system: an edit is a copy of the
# archive plus one entry, so the copy is its floor. filpac also syncs the
# new archive before it renames it over the old one, so "cp+sync" (the copy
# and an fsync of it) is timed too.
#
#   bench/edit.sh [--smoke] [DIR...]
#
# Each DIR (default: $SORVEL_BENCH_DIR, else /dev/shm/filpac-edit-bench)
# holds the archive; name a directory on a disk beside one on tmpfs to
# compare file systems. The table shows the medians of interleaved rounds
# and filpac's peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 rounds=3 runs=5 warmup=1
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 runs=1 warmup=0
  shift
fi
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=("${SORVEL_BENCH_DIR:-/dev/shm/filpac-edit-bench}")

for tool in hyperfine /usr/bin/python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see bench/run.sh)" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target filpac make_workload >/dev/null
filpac="$PWD/build/release/filpac"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh
keep_archive() { :; }

for base in "${dirs[@]}"; do
  root="$base/edit-scale-$scale"
  dir="$root/big"
  if [ ! -f "$dir/ready" ]; then
    echo "generating big in $root"
    generate_workload "$dir" big "$scale" keep_archive
  fi
  results="$root/results"
  rm -rf "$results"
  mkdir -p "$results" "$dir/one" "$dir/two"
  head -c 1024 /dev/urandom > "$dir/one/SMALL.BIN"
  head -c 1024 /dev/urandom > "$dir/two/SMALL.BIN"
  cp --reflink=never "$dir/archive.pac" "$dir/edited.pac"
  "$filpac" update "$dir/edited.pac" "$dir/one/SMALL.BIN"
  size=$(stat -c %s "$dir/edited.pac")
  echo "timing in $root: an archive of $size bytes ($rounds rounds of $runs runs)"
  for round in $(seq "$rounds"); do
    hyperfine --style basic --warmup "$warmup" --runs "$runs" \
      --export-json "$results/edit.$round.json" \
      --command-name "filpac update" "'$filpac' update '$dir/edited.pac' '$dir/two/SMALL.BIN'" \
      --command-name cp "cp --reflink=never '$dir/edited.pac' '$dir/copy.pac'" \
      --command-name "cp+sync" \
      "cp --reflink=never '$dir/edited.pac' '$dir/copy.pac' && sync '$dir/copy.pac'" \
      > "$results/edit.$round.log"
  done
  /usr/bin/time -f %M -o "$results/rss" "$filpac" update "$dir/edited.pac" "$dir/one/SMALL.BIN"
  "$filpac" check --strict "$dir/edited.pac" > /dev/null
  /usr/bin/python3 - "$results" "$size" <<'EOF'
import json, statistics, sys, glob
results, size = sys.argv[1], int(sys.argv[2])
times = {}
for path in sorted(glob.glob(f"{results}/edit.*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {name: statistics.median(t) * 1000 for name, t in times.items()}
rss = int(open(f"{results}/rss").read().split()[-1]) / 1024
print(f"| archive | filpac update | cp | cp+sync | update / cp | update / cp+sync | filpac peak RSS |")
print(f"|---|---|---|---|---|---|---|")
print(f"| {size / 2**20:.1f} MiB | {med['filpac update']:.1f} ms | {med['cp']:.1f} | "
      f"{med['cp+sync']:.1f} | {med['filpac update'] / med['cp']:.2f} | "
      f"{med['filpac update'] / med['cp+sync']:.2f} | {rss:.1f} MiB |")
EOF
done
