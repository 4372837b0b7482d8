#!/usr/bin/env bash
# Times filpac create against tar, bsdtar and cpio packing the same files.
#
#   bench/create.sh [--smoke] [DIR...]
#
# Each DIR (default: $SORVEL_BENCH_DIR, else /dev/shm/filpac-create-bench)
# holds the workloads' files and the archives written from them; name a
# directory on a disk beside one on tmpfs to compare file systems. Workloads
# as in bench/run.sh: many-small (65535 x 64 B), typical (1000 files from
# 100 B to 100 KiB), big (8 x 64 MiB). Every command writes its archive over
# the one the previous run left, in interleaved rounds; the table shows the
# medians, and the median peak memory of filpac and tar with the names as
# arguments and as a list (-T), over as many runs each.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 rounds=3 runs=5 warmup=1
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 runs=1 warmup=0
  shift
fi
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=("${SORVEL_BENCH_DIR:-/dev/shm/filpac-create-bench}")

for tool in hyperfine tar bsdtar cpio /usr/bin/python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see bench/run.sh)" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target filpac make_workload >/dev/null
filpac="$PWD/build/release/filpac"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh
# create packs the files: the FILPAC archive make_workload wrote goes.
drop_archive() { rm -f "$1/archive.pac"; }

for base in "${dirs[@]}"; do
  root="$base/create-scale-$scale"
  results="$root/results"
  rm -rf "$results"
  mkdir -p "$results"
  for workload in many-small typical big; do
    dir="$root/$workload"
    if [ ! -f "$dir/ready" ]; then
      echo "generating $workload in $root"
      generate_workload "$dir" "$workload" "$scale" drop_archive
    fi
    # Every tool gets the names as arguments, in the order of names.txt
    # (cpio reads them from it); they hold no blanks.
    mapfile -t names < "$dir/names.txt"
    list="$dir/names.txt"
    echo "timing $workload in $root ($rounds rounds of $runs runs)"
    for round in $(seq "$rounds"); do
      hyperfine --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$results/$workload.$round.json" \
        --command-name filpac "cd '$dir/files' && '$filpac' create -f ../out.pac \$(cat '$list')" \
        --command-name tar "cd '$dir/files' && tar -cf ../out.tar \$(cat '$list')" \
        --command-name bsdtar "cd '$dir/files' && bsdtar -cf ../out.bsdtar \$(cat '$list')" \
        --command-name cpio "cd '$dir/files' && cpio --quiet -o -H newc < '$list' > ../out.cpio" \
        > "$results/$workload.$round.log"
    done
    # Peak memory: $runs runs of each, with the names as arguments and as a
    # list (-T), for the median.
    for run in $(seq "$runs"); do
      (cd "$dir/files" && /usr/bin/time -v "$filpac" create -f ../out.pac "${names[@]}" \
        2> "$results/$workload.filpac.$run.time")
      (cd "$dir/files" && /usr/bin/time -v tar -cf ../out.tar "${names[@]}" \
        2> "$results/$workload.tar.$run.time")
      (cd "$dir/files" && /usr/bin/time -v "$filpac" create -f ../out.pac -T "$list" \
        2> "$results/$workload.filpac-T.$run.time")
      (cd "$dir/files" && /usr/bin/time -v tar -cf ../out.tar -T "$list" \
        2> "$results/$workload.tar-T.$run.time")
    done
    # The archive holds every file: its size is header, directory and data.
    expected=$(( 16 + 32 * ${#names[@]} + $(cd "$dir/files" && cat "${names[@]}" | wc -c) ))
    [ "$(stat -c %s "$dir/out.pac")" = "$expected" ] ||
      { echo "filpac wrote an archive of the wrong size for $workload" >&2; exit 1; }
  done

  /usr/bin/python3 - "$results" "$root" <<'PY'
import glob, json, re, statistics, sys
results, root = sys.argv[1:]
def ms(workload, command):
    runs = [t for path in glob.glob(f"{results}/{workload}.*.json")
            for r in json.load(open(path))["results"] if r["command"] == command
            for t in r["times"]]
    return statistics.median(runs) * 1000
def mib(workload, tool):
    peaks = [int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(path).read())[1])
             for path in glob.glob(f"{results}/{workload}.{tool}.*.time")]
    return statistics.median(peaks) / 1024
tools = ["filpac", "tar", "bsdtar", "cpio"]
print(f"\ncreate, in {root}\n")
print("| workload | filpac create | tar -cf | bsdtar -cf | cpio -o | filpac / tar "
      "| filpac / fastest peer | filpac peak RSS | tar peak RSS "
      "| filpac -T peak RSS | tar -T peak RSS |")
print("|---" * 11 + "|")
for workload in ["many-small", "typical", "big"]:
    m = {tool: ms(workload, tool) for tool in tools}
    print(f"| {workload} | " + " | ".join(f"{m[t]:.1f} ms" for t in tools) +
          f" | {m['filpac'] / m['tar']:.2f} | {m['filpac'] / min(m[t] for t in tools[1:]):.2f}"
          f" | {mib(workload, 'filpac'):.1f} MiB | {mib(workload, 'tar'):.1f} MiB"
          f" | {mib(workload, 'filpac-T'):.1f} MiB | {mib(workload, 'tar-T'):.1f} MiB |")
PY
done
