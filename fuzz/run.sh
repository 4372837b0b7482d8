#!/usr/bin/env bash
# Builds the libFuzzer target (clang, ASan and UBSan) and fuzzes for a given
# number of seconds, starting from the seed corpus in fuzz/corpus.
#
#   fuzz/run.sh [SECONDS] [extra libFuzzer flags...]
#
# New interesting inputs go to build/fuzz/corpus (not under version control);
# a crashing, leaking or hanging input is written to build/fuzz/artifacts/
# and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz/corpus
artifacts=build/fuzz/artifacts
mkdir -p "$work" "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

echo "fuzzing for ${seconds}s"
build/fuzz/sorvel_fuzzer \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=8192 \
  -print_final_stats=1 \
  -artifact_prefix="$artifacts/" \
  "$@" "$work" fuzz/corpus
