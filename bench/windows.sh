#!/usr/bin/env bash
# Times the Windows build (sorvel.exe, filpac.exe, under Wine) against the
# Linux build of the same tree, on the same workloads and file systems, as a
# ratio: Wine is no Windows, so only how far the .exe is from its Linux self
# says anything, and a ratio that grows with the data (big over typical) points
# at a Windows path doing more work than the Linux one for each byte.
#
#   bench/windows.sh            full run: three workloads, five interleaved rounds
#   bench/windows.sh --smoke    tiny workloads, one round (a check that it works)
#
# SORVEL_BENCH_ROUNDS sets the full run's rounds: under Wine every file costs
# about half a millisecond more, and many-small's 65535 take a while.
#
# Commands, each Linux build against its Windows build in the same round:
#   start       sorvel with no archive (it ends at once, printing nothing)
#               and filpac --version: what starting a process costs, Wine's
#               share of which is no part of the data path
#   extract     sorvel ARCHIVE, and filpac extract -C, into a fresh empty
#               directory beside the archive
#   create      filpac create -f OUT -T NAMES over the workload's files (a
#               list: Windows caps a command line at 32767 characters)
# The summary gives, for each pair, the median of the rounds' ratios (each
# round's Windows median over its Linux median) with their min-max, and the
# same ratio with Wine's extra start cost taken off the Windows time.
#
# Wine runs in the Windows build's prefix (build/windows/wine-prefix) with one
# persistent wineserver, started here and stopped at the end, so that each
# process starts in milliseconds rather than booting Wine.
#
# Scratch directories (each gets a windows-scale-N folder of its own):
#   SORVEL_BENCH_DIR        on tmpfs, default /dev/shm/sorvel-bench
#   SORVEL_BENCH_DISK_DIR   on the checkout's disk, default build/bench-disk
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 rounds=${SORVEL_BENCH_ROUNDS:-5} runs=1 typical_runs=3 warmup=1 start_runs=10
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1 runs=1 typical_runs=1 warmup=0 start_runs=3
fi

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
[ -x /usr/bin/python3 ] || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target sorvel filpac make_workload >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target sorvel filpac >/dev/null
linux="$PWD/build/release"
windows="$PWD/build/windows"
make_workload="$linux/make_workload"
source bench/workload.sh

# Wine's loader itself, not /usr/bin/wine, a shell script around it: a
# shell's start is no part of what a Windows user waits for.
wine=/usr/lib/wine/wine64
export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all WINELOADER=$wine
mkdir -p "$WINEPREFIX"
# A server already running in the prefix (status 2) is used as it is, and
# left running.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k || true' EXIT
fi
# Wine's helper processes start here, on /dev/null, not in the first timed run.
"$wine" wineboot --init </dev/null >/dev/null 2>&1

bench_roots "windows-scale-$scale"
results="$tmpfs_root/results"
rm -rf "$results"
mkdir -p "$results"
workloads=(many-small typical big)
filesystems=(tmpfs disk)

# Extraction reads the archive make_workload wrote, create packs the files:
# both stay, with a digest of every file's bytes in name order to check what
# each build extracts.
keep_files_and_digest() { # DIR
  digest_of "$1/files" > "$1/digest"
}
# many-small has a sixteenth of its 65535 entries here: Wine looks for a name
# differing only in case before it creates a file, reading the whole
# directory, so that each new file costs more the more the directory holds
# (11 ms at 20000 files, 0.5 ms at 1000) and 65535 would take some 15
# minutes a run. --smoke keeps 256 of them.
scale_of() { # WORKLOAD
  if [ "$1" != many-small ]; then
    echo "$scale"
  elif [ "$scale" = 1 ]; then
    echo 16
  else
    echo 256
  fi
}
for fs in "${filesystems[@]}"; do
  root=$(root_of "$fs")
  for workload in "${workloads[@]}"; do
    dir="$root/$workload"
    if [ ! -f "$dir/ready" ] || [ "$(cat "$dir/scale" 2>/dev/null)" != "$(scale_of "$workload")" ]; then
      echo "generating $workload on $fs"
      generate_workload "$dir" "$workload" "$(scale_of "$workload")" keep_files_and_digest
      scale_of "$workload" > "$dir/scale"
    fi
  done
done

# hyperfine arguments for one pair (Linux, then Windows) of KIND in DIR:
# each a name and a command, the .exe run by Wine from the same directory
# with the same relative paths (Wine maps / to drive Z:, and the current
# directory with it).
pair() { # KIND TOOL DIR
  local kind=$1 tool=$2 dir=$3 args
  case "$kind.$tool" in
    start.sorvel) args="" ;;
    start.filpac) args="--version" ;;
    extract.sorvel) args="../archive.pac" ;;
    extract.filpac) args="extract -C . ../archive.pac" ;;
    create.filpac) args="create --force -f ../out.pac -T ../names.txt" ;;
  esac
  local here=out
  [ "$kind" = create ] && here=files
  echo "--command-name"
  echo "$kind.$tool.linux"
  echo "cd '$dir/$here' && '$linux/$tool' $args > /dev/null"
  echo "--command-name"
  echo "$kind.$tool.windows"
  echo "cd '$dir/$here' && '$wine' '$windows/$tool.exe' $args > /dev/null"
}

# One round of KIND on WORKLOAD in every file system, into results/.
time_round() { # KIND WORKLOAD ROUND RUNS WARMUP TOOL...
  local kind=$1 workload=$2 round=$3 n=$4 w=$5
  shift 5
  for fs in "${filesystems[@]}"; do
    local root dir args=() prepare
    root=$(root_of "$fs")
    dir="$root/$workload"
    for tool in "$@"; do
      mapfile -t cmd < <(pair "$kind" "$tool" "$dir")
      args+=("${cmd[@]}")
    done
    case "$kind" in
      start) prepare="mkdir -p '$dir/out'" ;;
      # A fresh empty directory for every run, and the last run's writeback
      # out of this one's time.
      extract) prepare="rm -rf '$dir/out' && mkdir '$dir/out' && sync -f '$root' && sleep 0.1" ;;
      create) prepare="sync -f '$root'" ;;
    esac
    hyperfine --style basic --warmup "$w" --runs "$n" \
      --prepare "$prepare" \
      --export-json "$results/$kind.$workload.$fs.$round.json" \
      "${args[@]}" > "$results/$kind.$workload.$fs.$round.log" 2>&1 ||
      { cat "$results/$kind.$workload.$fs.$round.log"; exit 1; }
  done
}

# What each build wrote: every entry with the right bytes, and the same
# archive from both.
check_outputs() { # WORKLOAD
  local workload=$1
  for fs in "${filesystems[@]}"; do
    local root dir
    root=$(root_of "$fs")
    dir="$root/$workload"
    for build in linux windows; do
      for tool in sorvel filpac; do
        rm -rf "$dir/out" && mkdir "$dir/out"
        mapfile -t cmd < <(pair extract "$tool" "$dir")
        local c=${cmd[2]}
        [ "$build" = windows ] && c=${cmd[5]}
        bash -c "$c" || { echo "$tool ($build) failed on $workload on $fs" >&2; exit 1; }
        if [ "$(ls "$dir/out" | wc -l)" != "$(wc -l < "$dir/names.txt")" ] ||
          ! digest_of "$dir/out" | cmp -s - "$dir/digest"; then
          echo "$tool ($build) did not extract every entry of $workload on $fs exactly" >&2
          exit 1
        fi
      done
      mapfile -t cmd < <(pair create filpac "$dir")
      local c=${cmd[2]}
      [ "$build" = windows ] && c=${cmd[5]}
      bash -c "$c" && mv "$dir/out.pac" "$dir/out.$build.pac"
    done
    cmp "$dir/out.linux.pac" "$dir/out.windows.pac" ||
      { echo "filpac create wrote different archives of $workload on $fs" >&2; exit 1; }
    rm -rf "$dir/out" "$dir/out.linux.pac" "$dir/out.windows.pac"
  done
}

# Start-up: as many rounds as the rest, interleaved with nothing else, on
# the typical workload's directory (no file is read).
echo "timing start-up ($rounds rounds of $start_runs runs)"
for round in $(seq "$rounds"); do
  time_round start typical "$round" "$start_runs" "$([ "$round" = 1 ] && echo 1 || echo 0)" \
    sorvel filpac
done
for workload in "${workloads[@]}"; do
  n=$runs
  [ "$workload" = typical ] && n=$typical_runs
  check_outputs "$workload"
  echo "timing $workload ($rounds interleaved rounds of $n runs on each file system)"
  for round in $(seq "$rounds"); do
    w=0
    [ "$round" = 1 ] && w=$warmup
    time_round extract "$workload" "$round" "$n" "$w" sorvel filpac
    time_round create "$workload" "$round" "$n" "$w" filpac
  done
  for fs in "${filesystems[@]}"; do
    df --output=fstype "$(root_of "$fs")" | tail -n 1 > "$results/$workload.$fs.fstype"
  done
done

/usr/bin/python3 - "$results" <<'PY'
import glob, json, os, statistics, sys
results = sys.argv[1]

def rounds(kind, workload, fs):
    """Each round's median time of every command, in seconds."""
    out = []
    for path in sorted(glob.glob(os.path.join(results, f"{kind}.{workload}.{fs}.*.json"))):
        with open(path) as f:
            out.append({r["command"]: statistics.median(r["times"]) for r in json.load(f)["results"]})
    return out

def spread(values, fmt):
    return f"{fmt(statistics.median(values))} ({fmt(min(values))}-{fmt(max(values))})"

ms = lambda s: f"{s * 1000:.1f}"
ratio = lambda r: f"{r:.2f}"

# Wine's extra start cost of each tool: the median over the rounds of the
# Windows build's start minus the Linux build's, in both file systems.
start = {}
print()
print("Start-up, ms: median (min-max) over the rounds' medians; the ratio is each")
print("round's Windows median over its Linux median.")
print()
print("| tool | fs | Linux | Windows (Wine) | Windows / Linux | Windows - Linux |")
print("|---|---|---|---|---|---|")
for tool, label in [("sorvel", "sorvel (usage)"), ("filpac", "filpac --version")]:
    extra = []
    for fs in ["tmpfs", "disk"]:
        rs = rounds("start", "typical", fs)
        lin = [r[f"start.{tool}.linux"] for r in rs]
        win = [r[f"start.{tool}.windows"] for r in rs]
        d = [w - l for w, l in zip(win, lin)]
        extra += d
        print(f"| {label} | {fs} | {spread(lin, ms)} | {spread(win, ms)} | "
              f"{spread([w / l for w, l in zip(win, lin)], ratio)} | {spread(d, ms)} |")
    start[tool] = statistics.median(extra)

print()
print("Extraction and create, ms: median (min-max) over the rounds' medians. Windows /")
print("Linux is the median (min-max) of the rounds' ratios; 'less start' takes Wine's")
print("extra start cost (above) off the Windows time first, leaving the data path.")
print()
print("| workload | fs | command | Linux | Windows (Wine) | Windows / Linux | less start |")
print("|---|---|---|---|---|---|---|")
for workload in ["many-small", "typical", "big"]:
    for fs in ["tmpfs", "disk"]:
        with open(os.path.join(results, f"{workload}.{fs}.fstype")) as f:
            label = f"{fs} ({f.read().strip()})"
        for kind, tool, name in [("extract", "sorvel", "sorvel"),
                                 ("extract", "filpac", "filpac extract"),
                                 ("create", "filpac", "filpac create")]:
            rs = rounds(kind, workload, fs)
            lin = [r[f"{kind}.{tool}.linux"] for r in rs]
            win = [r[f"{kind}.{tool}.windows"] for r in rs]
            print(f"| {workload} | {label} | {name} | {spread(lin, ms)} | {spread(win, ms)} | "
                  f"{spread([w / l for w, l in zip(win, lin)], ratio)} | "
                  f"{spread([(w - start[tool]) / l for w, l in zip(win, lin)], ratio)} |")
PY
