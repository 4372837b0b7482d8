#!/usr/bin/env bash
# Chooses the staging threshold from paired runs: the extraction engine
# (bench/extract_probe.cpp, the engine of filpac extract and filpac_extract
# with the threshold set) extracts each workload with every candidate
# threshold in turn, in interleaved rounds whose order is shuffled, into a
# fresh directory on tmpfs and on the checkout's disk; tar extracts the same
# files in the same rounds, as a yardstick.
#
#   bench/staging.sh            30 rounds of typical and medium
#   bench/staging.sh --smoke    tiny workloads, two rounds
#   bench/staging.sh ROUNDS WORKLOAD...
#
# It prints, per workload and file system, each candidate's median and its
# median paired ratio to staging nothing; the built-in thresholds are those
# with the best worst case over the workloads of their file system.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1 rounds=30 workloads=(typical medium)
if [ "${1:-}" = "--smoke" ]; then
  scale=16 rounds=2
elif [ $# -gt 0 ]; then
  rounds=$1
  shift
  workloads=("$@")
fi
cmake --preset release >/dev/null
cmake --build --preset release --target extract_probe make_workload >/dev/null
probe="$PWD/build/release/extract_probe"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh

bench_roots "staging-$scale"
keep_archives() { # DIR
  tar -C "$1/files" -cf "$1/archive.tar" -T "$1/names.txt"
  rm -rf "$1/files"
}
for root in "$tmpfs_root" "$disk_root"; do
  for workload in "${workloads[@]}"; do
    if [ ! -f "$root/$workload/ready" ]; then
      echo "generating $workload in $root"
      generate_workload "$root/$workload" "$workload" "$scale" keep_archives
    fi
  done
done

/usr/bin/python3 - "$probe" "$rounds" "$tmpfs_root" "$disk_root" "${workloads[@]}" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
probe, rounds, tmpfs, disk = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
workloads = sys.argv[5:]
candidates = ["never", "1048576", "524288", "262144", "131072", "65536", "32768"]
label = {"never": "none", "1048576": "1 MiB", "524288": "512 KiB", "262144": "256 KiB",
         "131072": "128 KiB", "65536": "64 KiB", "32768": "32 KiB"}
writers = ["engine", "sorvel"]

def command(writer, candidate, dir):
    if writer == "tar":
        return ["tar", "-C", f"{dir}/out", "-xf", f"{dir}/archive.tar"]
    extra = ["sorvel"] if writer == "sorvel" else []
    return [probe, f"{dir}/archive.pac", f"{dir}/out", candidate] + extra

times = {}
for fs, root in [("tmpfs", tmpfs), ("disk", disk)]:
    for workload in workloads:
        dir = f"{root}/{workload}"
        for r in range(rounds):
            order = [(w, c) for w in writers for c in candidates] + [("tar", "")]
            random.shuffle(order)
            for w, c in order:
                shutil.rmtree(f"{dir}/out", ignore_errors=True)
                os.mkdir(f"{dir}/out")
                subprocess.run(["sync", "-f", dir], check=True)
                time.sleep(0.02)
                start = time.perf_counter()
                subprocess.run(command(w, c, dir), check=True, stdout=subprocess.DEVNULL)
                times.setdefault((fs, workload, w, c), []).append(time.perf_counter() - start)
        shutil.rmtree(f"{dir}/out", ignore_errors=True)

def ratio(fs, w, writer, c):
    return statistics.median(a / b for a, b in zip(times[(fs, w, writer, c)],
                                                    times[(fs, w, writer, "never")]))

print(f"\nMedian wall time in ms over {rounds} interleaved rounds (each round runs every")
print("command once, in a shuffled order), and the median of the paired ratios to")
print("staging nothing (a run over the same round's run without staging); the last")
print("column is the worst ratio of the row. engine: filpac extract's writer;")
print("sorvel: sorvel's listing.\n")
for fs in ["tmpfs", "disk"]:
    columns = [(wr, w) for wr in writers for w in workloads]
    print(f"| {fs}: staged from | " + " | ".join(f"{wr} {w} ms" for wr, w in columns) + " | "
          + " | ".join(f"{wr} {w} / none" for wr, w in columns) + " | worst |")
    print("|---|" + "---|" * (2 * len(columns) + 1))
    for c in candidates:
        cells = [f"{statistics.median(times[(fs, w, wr, c)]) * 1000:.1f}" for wr, w in columns]
        ratios = [ratio(fs, w, wr, c) for wr, w in columns]
        print(f"| {label[c]} | " + " | ".join(cells) + " | "
              + " | ".join(f"{x:.3f}" for x in ratios) + f" | {max(ratios):.3f} |")
    tar = [f"{statistics.median(times[(fs, w, 'tar', '')]) * 1000:.1f}" for w in workloads]
    print(f"| (tar: " + ", ".join(f"{w} {t} ms" for w, t in zip(workloads, tar)) + ") |")
    print()
PY
