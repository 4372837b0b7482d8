#!/usr/bin/env bash
# Times sorvel (and filpac extract -C, where filpac is built) against tar,
# bsdtar and cpio extracting the same files, on tmpfs and on the disk the
# checkout lives on.
#
#   bench/run.sh            full run: three workloads, nine interleaved rounds
#   bench/run.sh --smoke    tiny workloads, one round (a check that it works)
#
# filpac extract runs as filpac (no-clobber) and filpac-overwrite (with
# --overwrite), both into the same fresh directory as the others. The summary
# gives each tool's ratio to sorvel and to the fastest peer, and, where
# gnuplot is installed, results/chart.svg shows the medians (SORVEL_BENCH_CHART
# names another place for it, such as doc/bench-extract.svg).
# Each tool's peak memory is the median of five runs of its own maximum
# resident set (one with --smoke), with filpac's difference to sorvel's.
#
# A change is measured against the build before it by pointing
# SORVEL_BENCH_BASELINE at a directory holding that build's sorvel (and
# filpac): they run as sorvel-before and filpac-before in the same interleaved
# rounds, and the summary gives each tool's median over its baseline's.
#
# Scratch directories (each gets a scale-N folder of its own):
#   SORVEL_BENCH_DIR        on tmpfs, default /dev/shm/sorvel-bench
#   SORVEL_BENCH_DISK_DIR   on the checkout's disk, default build/bench-disk
#
# Workloads (each as a FILPAC archive and as tar and newc cpio archives of the
# very same files): many-small, 65535 entries of 64 bytes; typical, 1000
# entries from 100 bytes to 100 KiB on a log scale; big, 8 entries of 64 MiB.
# The archives lie on the file system that is measured, and every command
# extracts beside them into a fresh empty directory, made (and the file system
# synced) before the clock starts, with standard output going to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."

# The machine drifts (frequency, neighbours, memory and writeback in the
# background), and on a virtual machine runs often fall into two groups, so
# the commands are timed in interleaved rounds: every round times each command
# on each file system once (typical: three times), and min, median and max are
# taken over all rounds.
scale=1 rounds=9 runs=1 typical_runs=3 warmup=1 memory_runs=5
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 runs=1 typical_runs=1 warmup=0 memory_runs=1
fi

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
command -v tar >/dev/null || missing+=(tar)
command -v bsdtar >/dev/null || missing+=(libarchive-tools)
command -v cpio >/dev/null || missing+=(cpio)
[ -x /usr/bin/time ] || missing+=(time)
[ -x /usr/bin/python3 ] || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target sorvel make_workload >/dev/null
sorvel="$PWD/build/release/sorvel"
make_workload="$PWD/build/release/make_workload"
source bench/workload.sh
# filpac joins the comparison wherever the checkout builds it.
filpac=""
baseline="${SORVEL_BENCH_BASELINE:-}"
if [ -n "$baseline" ] && [ ! -x "$baseline/sorvel" ]; then
  echo "SORVEL_BENCH_BASELINE=$baseline holds no executable sorvel" >&2
  exit 1
fi
if cmake --build --preset release --target filpac >/dev/null 2>&1 &&
  [ -x build/release/filpac ]; then
  filpac="$PWD/build/release/filpac"
fi

bench_roots "scale-$scale"
results="$tmpfs_root/results"
rm -rf "$results"
mkdir -p "$results"
workloads=(many-small typical big)
filesystems=(tmpfs disk)

# What extraction needs of a workload: the FILPAC archive make_workload wrote,
# tar and cpio archives of the same files, and a digest of every file's bytes
# in name order, to check extractions. The files themselves go.
keep_archives_and_digest() { # DIR
  local dir=$1
  tar -C "$dir/files" -cf "$dir/archive.tar" -T "$dir/names.txt"
  (cd "$dir/files" && cpio --quiet -o -H newc < ../names.txt > ../archive.cpio)
  digest_of "$dir/files" > "$dir/digest"
  rm -rf "$dir/files"
}
for fs in "${filesystems[@]}"; do
  root=$(root_of "$fs")
  for workload in "${workloads[@]}"; do
    dir="$root/$workload"
    # A workload left by an older version of this script has no digest.
    if [ ! -f "$dir/ready" ] || [ ! -f "$dir/digest" ]; then
      echo "generating $workload on $fs"
      generate_workload "$dir" "$workload" "$scale" keep_archives_and_digest
    fi
  done
done

# The commands of one workload on one file system, as hyperfine arguments.
# @TIME@ stands before the tool itself: nothing when it is timed, and
# /usr/bin/time when its peak memory is measured, so that the figure is the
# tool's own and not that of the shell that starts it (about 3 MiB, more
# than sorvel takes on some workloads).
commands() {
  local out=$1
  echo "--command-name sorvel"
  echo "cd '$out' && @TIME@'$sorvel' ../archive.pac > /dev/null"
  if [ -n "$filpac" ]; then
    echo "--command-name filpac"
    echo "@TIME@'$filpac' extract -C '$out' '$out/../archive.pac' > /dev/null"
    echo "--command-name filpac-overwrite"
    echo "@TIME@'$filpac' extract --overwrite -C '$out' '$out/../archive.pac' > /dev/null"
  fi
  if [ -n "$baseline" ]; then
    echo "--command-name sorvel-before"
    echo "cd '$out' && @TIME@'$baseline/sorvel' ../archive.pac > /dev/null"
    if [ -n "$filpac" ] && [ -x "$baseline/filpac" ]; then
      echo "--command-name filpac-before"
      echo "@TIME@'$baseline/filpac' extract -C '$out' '$out/../archive.pac' > /dev/null"
    fi
  fi
  echo "--command-name tar"
  echo "cd '$out' && @TIME@tar -xf ../archive.tar > /dev/null"
  echo "--command-name bsdtar"
  echo "cd '$out' && @TIME@bsdtar -xf ../archive.tar > /dev/null"
  echo "--command-name cpio"
  echo "cd '$out' && @TIME@cpio --quiet -i < ../archive.cpio > /dev/null"
}

for workload in "${workloads[@]}"; do
  n=$runs
  [ "$workload" = typical ] && n=$typical_runs
  echo "timing $workload ($rounds interleaved rounds of $n runs on each file system)"
  for round in $(seq "$rounds"); do
    w=0
    [ "$round" = 1 ] && w=$warmup
    for fs in "${filesystems[@]}"; do
      root=$(root_of "$fs")
      out="$root/$workload/out"
      mapfile -t cmds < <(commands "$out")
      args=()
      for ((i = 0; i < ${#cmds[@]}; i += 2)); do
        read -r -a name <<< "${cmds[i]}"
        args+=("${name[@]}" "${cmds[i + 1]//@TIME@/}")
      done
      # Removing the last output and syncing before each run keeps one
      # run's writeback out of the next one's time.
      hyperfine --style basic --warmup "$w" --runs "$n" \
        --prepare "rm -rf '$out' && mkdir '$out' && sync -f '$root' && sleep 0.1" \
        --export-json "$results/$workload.$fs.$round.json" \
        "${args[@]}" > "$results/$workload.$fs.$round.log" 2>&1 ||
        { cat "$results/$workload.$fs.$round.log"; exit 1; }
    done
  done

  # Peak memory of every command (the median of $memory_runs runs of its
  # own maximum resident set, on a fresh directory each), and a check that
  # sorvel and filpac wrote every entry with the right bytes.
  for fs in "${filesystems[@]}"; do
    root=$(root_of "$fs")
    dir="$root/$workload"
    out="$dir/out"
    mapfile -t cmds < <(commands "$out")
    for ((i = 0; i < ${#cmds[@]}; i += 2)); do
      read -r -a name <<< "${cmds[i]}"
      tool=${name[1]}
      for run in $(seq "$memory_runs"); do
        rss="$results/$workload.$fs.$tool.rss.$run"
        rm -rf "$out" && mkdir "$out"
        timed="/usr/bin/time -f %M -o '$rss' "
        bash -c "${cmds[i + 1]//@TIME@/$timed}" ||
          { echo "$tool failed on $workload on $fs" >&2; exit 1; }
      done
      if [ "$tool" != tar ] && [ "$tool" != bsdtar ] && [ "$tool" != cpio ]; then
        if [ "$(ls "$out" | wc -l)" != "$(wc -l < "$dir/names.txt")" ] ||
          ! digest_of "$out" | cmp -s - "$dir/digest"; then
          echo "$tool did not extract every entry of $workload on $fs exactly" >&2
          exit 1
        fi
      fi
    done
    stat -c %s "$dir/archive.pac" > "$results/$workload.$fs.size"
    df --output=fstype "$root" | tail -n 1 > "$results/$workload.$fs.fstype"
    rm -rf "$out"
  done
done

/usr/bin/python3 - "$results" "$rounds" "${filpac:+filpac}" "${baseline:+before}" <<'PY'
import glob, json, os, statistics, sys
results, rounds, filpac, before = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
peers = ["tar", "bsdtar", "cpio"]
ours = ["sorvel"] + (["filpac", "filpac-overwrite"] if filpac else [])
baselines = [f"{t}-before" for t in ours
             if before and os.path.exists(os.path.join(results, f"big.tmpfs.{t}-before.rss.1"))]
tools = ours + baselines + peers

def read(name):
    with open(os.path.join(results, name)) as f:
        return f.read().strip()

print()
print("Wall time in ms: median (min-max) over every run; ratios are of medians to the")
print("fastest peer's median, and to the baseline's median where one was measured.")
print()
versus = [b[:-len("-before")] for b in baselines]
print("| workload | fs | " + " | ".join(tools) + " | "
      + " | ".join(f"{t} / fastest peer" for t in ours)
      + "".join(f" | {t} / sorvel" for t in ours[1:])
      + "".join(f" | {t} / {t}-before" for t in versus) + " |")
print("|---|---|" + "---|" * (len(tools) + 2 * len(ours) - 1 + len(versus)))
chart = []
memory = []
for workload in ["many-small", "typical", "big"]:
    for fs in ["tmpfs", "disk"]:
        times = {}
        for path in sorted(glob.glob(os.path.join(results, f"{workload}.{fs}.*.json"))):
            with open(path) as f:
                for r in json.load(f)["results"]:
                    times.setdefault(r["command"], []).extend(r["times"])
        median = {c: statistics.median(t) for c, t in times.items()}
        fastest = min(median[p] for p in peers)
        label = f"{fs} ({read(f'{workload}.{fs}.fstype')})"
        cells = " | ".join(f"{median[t] * 1000:.1f} ({min(times[t]) * 1000:.1f}-"
                           f"{max(times[t]) * 1000:.1f})" for t in tools)
        ratios = " | ".join(f"{median[t] / fastest:.2f}" for t in ours)
        ratios += "".join(f" | {median[t] / median['sorvel']:.2f}" for t in ours[1:])
        chart.append((f"{workload} {fs}", [median[t] * 1000 for t in ours + peers]))
        ratios += "".join(f" | {median[t] / median[t + '-before']:.3f}" for t in versus)
        print(f"| {workload} | {label} | {cells} | {ratios} |")
        rss = []
        kib = {}
        for t in tools:
            runs = sorted(glob.glob(os.path.join(results, f"{workload}.{fs}.{t}.rss.*")))
            kib[t] = statistics.median(int(read(os.path.basename(r)).splitlines()[-1])
                                       for r in runs)
            rss.append(f"{kib[t] / 1024:.1f}")
        # How much more than sorvel each of the others takes.
        rss += [f"{(kib[t] - kib['sorvel']) / 1024:+.1f}" for t in ours[1:]]
        size = int(read(f"{workload}.{fs}.size"))
        memory.append(f"| {workload} | {label} | " + " | ".join(rss)
                      + f" | {size / 1048576:.1f} |")
print()
print("Peak resident memory in MiB: the median over the runs of each tool's own")
print("maximum resident set (/usr/bin/time), and the difference to sorvel's:")
print()
print("| workload | fs | " + " | ".join(tools)
      + "".join(f" | {t} - sorvel" for t in ours[1:]) + " | archive |")
print("|---|---|" + "---|" * (len(tools) + len(ours) - 1 + 1))
print("\n".join(memory))
with open(os.path.join(results, "chart.dat"), "w") as f:
    f.write("group " + " ".join(ours + peers) + "\n")
    for group, values in chart:
        f.write(f'"{group}" ' + " ".join(f"{v:.2f}" for v in values) + "\n")
PY

# The medians as a bar chart, each workload and file system a group, each
# tool a bar (relative to the group's slowest, the times written on top).
if command -v gnuplot >/dev/null; then
  chart_file="${SORVEL_BENCH_CHART:-$results/chart.svg}"
  gnuplot <<GP
set terminal svg size 1100,520 dynamic font "sans,12"
set output "$chart_file"
set title "Extraction wall time, median ms (bench/run.sh; lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top left outside horizontal
set ylabel "ms (log scale)"
set logscale y
set grid ytics
set xtics nomirror scale 0
plot for [i=2:*] "$results/chart.dat" using i:xtic(1) title columnheader(i)
GP
  echo
  echo "chart: $chart_file"
fi
