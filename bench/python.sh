#!/usr/bin/env bash
# Times the Python module (bench/python_bench.py) against the floor of what
# it does, on tmpfs, with the archives made by the module's own writer:
#   - read() of a 64 MiB entry whole, against os.pread of the same range
#     (target: within 10 %), and EntryFile.readinto() into a caller's
#     buffer against os.preadv;
#   - infolist() of a 65535-entry archive, the first call on an open archive
#     (target: under 50 ms), and opening and listing together;
#   - extractall() of 256 entries of 256 KiB into a new directory, against
#     the built filpac extract into another (target: within 10 %; filpac's
#     side includes starting the process, the module's runs in-process).
#
#   bench/python.sh            full run: 15 interleaved rounds
#   bench/python.sh --smoke    tiny workloads, one round (a check that it works)
#
# The table gives the median (min-max) in milliseconds and the ratio of the
# medians. Scratch directory: SORVEL_BENCH_DIR (default /dev/shm/sorvel-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1 rounds=15
if [ "${1:-}" = "--smoke" ]; then
  scale=64 rounds=1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target filpac_python filpac >/dev/null
root="${SORVEL_BENCH_DIR:-/dev/shm/sorvel-bench}/python-scale-$scale"
PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 bench/python_bench.py \
  "$root" "$scale" "$rounds" "$PWD/build/release/filpac"
