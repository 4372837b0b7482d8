#!/usr/bin/env bash
# Times sorvel against tar, bsdtar and cpio extracting the same files.
#
#   bench/run.sh            full run: three workloads, several timed runs each
#   bench/run.sh --smoke    tiny workloads, one run each (a check that it works)
#
# Workloads (each as a FILPAC archive and as tar and newc cpio archives of the
# very same files): many-small, 65535 entries of 64 bytes; typical, 1000
# entries from 100 bytes to 100 KiB on a log scale; big, 8 entries of 64 MiB.
# Every command extracts into a fresh empty directory on tmpfs, made before
# the clock starts, with standard output going to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."

# The machine drifts (frequency, neighbours, memory freed in the background),
# so the commands are timed in interleaved rounds: every round times each
# command a few times, and the medians are taken over all rounds.
scale=1 rounds=5 runs=4 big_runs=2 warmup=1
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 runs=1 big_runs=1 warmup=0
fi

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v tar >/dev/null || missing+=(tar)
command -v bsdtar >/dev/null || missing+=(libarchive-tools)
command -v cpio >/dev/null || missing+=(cpio)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target sorvel make_workload >/dev/null
sorvel="$PWD/build/release/sorvel"
make_workload="$PWD/build/release/make_workload"

root="${SORVEL_BENCH_DIR:-/dev/shm/sorvel-bench}/scale-$scale"
mkdir -p "$root"
results="$root/results"
mkdir -p "$results"

for workload in many-small typical big; do
  dir="$root/$workload"
  if [ ! -f "$dir/ready" ]; then
    echo "generating $workload"
    rm -rf "$dir"
    mkdir -p "$dir"
    "$make_workload" "$dir" "$workload" "$scale"
    tar -C "$dir/files" -cf "$dir/archive.tar" -T "$dir/names.txt"
    (cd "$dir/files" && cpio --quiet -o -H newc < ../names.txt > ../archive.cpio)
    rm -rf "$dir/files"
    touch "$dir/ready"
  fi
done

for workload in many-small typical big; do
  dir="$root/$workload"
  out="$dir/out"
  n=$runs
  [ "$workload" = big ] && n=$big_runs
  echo "timing $workload ($rounds rounds of $n runs)"
  for round in $(seq "$rounds"); do
    # The pause lets the removal of the previous output settle first.
    hyperfine --style basic --warmup "$warmup" --runs "$n" \
      --prepare "rm -rf '$out' && mkdir '$out' && sleep 0.1" \
      --export-json "$results/$workload.$round.json" \
      --command-name sorvel "cd '$out' && '$sorvel' ../archive.pac > /dev/null" \
      --command-name tar "cd '$out' && tar -xf ../archive.tar > /dev/null" \
      --command-name bsdtar "cd '$out' && bsdtar -xf ../archive.tar > /dev/null" \
      --command-name cpio "cd '$out' && cpio --quiet -i < ../archive.cpio > /dev/null" \
      > "$results/$workload.$round.log"
  done
  rm -rf "$out" && mkdir "$out"
  (cd "$out" && /usr/bin/time -v "$sorvel" ../archive.pac > /dev/null 2> "$results/$workload.time") \
    || { cat "$results/$workload.time"; exit 1; }
  # Every entry must have come out.
  if [ "$(ls "$out" | wc -l)" != "$(wc -l < "$dir/names.txt")" ]; then
    echo "sorvel did not extract every entry of $workload" >&2
    exit 1
  fi
  stat -c %s "$dir/archive.pac" > "$results/$workload.size"
  rm -rf "$out"
done

python3 - "$results" "$rounds" <<'PY'
import json, os, re, statistics, sys
results, rounds = sys.argv[1], int(sys.argv[2])
peers = ["tar", "bsdtar", "cpio"]
print()
print("| workload | sorvel | tar | bsdtar | cpio | sorvel / fastest peer | sorvel peak RSS | archive |")
print("|---|---|---|---|---|---|---|---|")
for workload in ["many-small", "typical", "big"]:
    times = {}
    for round in range(1, rounds + 1):
        with open(os.path.join(results, f"{workload}.{round}.json")) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
    median = {command: statistics.median(t) for command, t in times.items()}
    fastest = min(median[p] for p in peers)
    with open(os.path.join(results, workload + ".time")) as f:
        rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    with open(os.path.join(results, workload + ".size")) as f:
        size = int(f.read())
    cells = " | ".join(f"{median[c] * 1000:.1f} ms" for c in ["sorvel"] + peers)
    print(f"| {workload} | {cells} | {median['sorvel'] / fastest:.2f} "
          f"| {rss_kb / 1024:.1f} MiB | {size / 1048576:.1f} MiB |")
PY
