#!/usr/bin/env bash
# Times the library's C interface against the floor of what it does, on
# tmpfs and on the disk the checkout lives on (bench/library_bench.cpp):
#   - many-small (65535 entries): opening the archive held in memory and
#     looking up every name, against decoding its directory alone (target:
#     within 2x), with the allocations of each; the opening alone, against
#     the same;
#   - big (8 x 64 MiB): reading every entry whole into a caller's buffer
#     with filpac_read, against a plain pread loop over the same ranges
#     (target: within 5 %); copying every entry to a new file with
#     filpac_copy_to_fd, against copy_file_range done by hand (within 5 %).
#
#   bench/library.sh            full run: 15 interleaved rounds (5 for copies)
#   bench/library.sh --smoke    tiny workloads, one round (a check that it works)
#
# Each round times both sides once, in alternating order; the table gives
# the median (min-max) of each side in milliseconds and the ratio of the
# medians. Before timing, one untimed pass checks that both sides agree.
# Reads come from the page cache on both file systems (the archives were
# just written or read); each copy starts with its outputs removed and the
# file systems synced, untimed.
#
# Scratch directories (each gets a library-scale-N folder of its own):
#   SORVEL_BENCH_DIR        on tmpfs, default /dev/shm/sorvel-bench
#   SORVEL_BENCH_DISK_DIR   on the checkout's disk, default build/bench-disk
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 rounds=15 copy_rounds=5
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 copy_rounds=1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target library_bench make_workload >/dev/null
bench="$PWD/build/release/library_bench"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh

bench_roots "library-scale-$scale"

# Only the archive is needed: the workload's files go.
keep_archive() { rm -rf "$1/files"; }
for fs in tmpfs disk; do
  root=$(root_of "$fs")
  for workload in many-small big; do
    if [ ! -f "$root/$workload/ready" ]; then
      echo "generating $workload on $fs" >&2
      generate_workload "$root/$workload" "$workload" "$scale" keep_archive
    fi
  done
done

rows=()
for fs in tmpfs disk; do
  root=$(root_of "$fs")
  label="$fs ($(df --output=fstype "$root" | tail -n 1))"
  echo "timing on $label" >&2
  row() { while read -r line; do rows+=("| $label |${line:1}"); done <<< "$1"; }
  row "$("$bench" lookup "$root/many-small/archive.pac" "$rounds")"
  row "$("$bench" read "$root/big/archive.pac" "$rounds")"
  out="$root/big/copies"
  rm -rf "$out" && mkdir "$out"
  row "$("$bench" copy "$root/big/archive.pac" "$out" "$copy_rounds")"
  rm -rf "$out"
done

echo
echo "Wall time in ms: median (min-max) over the rounds; the ratio is of the medians."
echo
echo "| fs | what / baseline | library | baseline | ratio |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
