#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) and fuzzes each for
# its share of a given number of seconds, starting from its seed corpus.
#
#   fuzz/run.sh [SECONDS] [extra libFuzzer flags...]
#
# SECONDS (60 by default) is the whole run, split evenly between the four
# targets: sorvel_fuzzer (any bytes as one archive, from fuzz/corpus),
# create_fuzzer (a set of files packed by filpac create, from
# fuzz/create_corpus), library_fuzzer (any bytes as one archive, read
# through the library's C interface, from fuzz/corpus) and
# library_writer_fuzzer (entries added to the library's writer and read
# back, from fuzz/writer_corpus). The extra flags go to every target.
#
# New interesting inputs go to build/fuzz/<target>-corpus (not under version
# control; the first two targets' keep their older names, build/fuzz/corpus
# and build/fuzz/create-corpus); a crashing, leaking or hanging input is
# written to build/fuzz/<target>-artifacts/ (build/fuzz/artifacts/ and
# build/fuzz/create-artifacts/ for the first two) and the script fails,
# after every other target has had its share.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=4
share=$((seconds / targets))
[ "$share" -gt 0 ] || share=1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# Fuzzes one target for the share: TARGET WORK-CORPUS ARTIFACTS SEEDS FLAGS...
# The artifact prefix is absolute: the targets fail inside the scratch
# directory they run the tools in.
failed=()
fuzz() {
  local target=$1 work=$2 artifacts=$3 seeds=$4
  shift 4
  mkdir -p "$work" "$artifacts"
  echo "fuzzing $target for ${share}s"
  if ! "build/fuzz/$target" \
    -max_total_time="$share" \
    -print_final_stats=1 \
    -artifact_prefix="$PWD/$artifacts/" \
    "$@" "$work" "$seeds"; then
    failed+=("$target")
  fi
}

# Inputs of 8 KiB reach every record and entry the streamed run's lowered
# sizes make a difference for.
fuzz sorvel_fuzzer build/fuzz/corpus build/fuzz/artifacts fuzz/corpus \
  -timeout=10 -rss_limit_mb=2048 -max_len=8192 "$@"
# Each input packs files of up to 16 MiB and reads the archive back three
# times.
fuzz create_fuzzer build/fuzz/create-corpus build/fuzz/create-artifacts fuzz/create_corpus \
  -timeout=60 -rss_limit_mb=4096 "$@"
# Every entry is read several ways: 8 KiB keeps an input's entries small.
fuzz library_fuzzer build/fuzz/library-corpus build/fuzz/library-artifacts fuzz/corpus \
  -timeout=10 -rss_limit_mb=2048 -max_len=8192 "$@"
# Entries of up to 16 MiB, or a writer crowded to 65535 entries.
fuzz library_writer_fuzzer build/fuzz/library-writer-corpus \
  build/fuzz/library-writer-artifacts fuzz/writer_corpus -timeout=60 -rss_limit_mb=4096 "$@"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found a fault in: ${failed[*]}" >&2
  exit 1
fi
