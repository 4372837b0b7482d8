#!/usr/bin/env bash
# The peak memory a tool takes before it does any work, and the floors under
# it: what each layer a filpac run loads costs by itself. Each line is the
# median of RUNS max-RSS figures (KiB, /usr/bin/time), interleaved:
#   C program           an empty main, libc only
#   C++ on libfilpac    a program on libfilpac.so.0 calling filpac_version:
#                       libstdc++ loaded (the library needs it), no streams
#   the same + streams  the same program with <iostream>: the standard
#                       streams and their locale set up at start (every
#                       translation unit including <iostream> does that
#                       with g++ 12; CLI11 includes it)
#   the same + libfuse3 the first program with libfuse3 loaded as well
#   CLI11 --version     the streams program parsing a CLI11 command line
#                       of one version flag, which it reports as filpac
#                       does (CLI11 ends such a parse by an exception)
#   sorvel              its usage (no operand)
#   filpac --version    the whole command line set up, then the version
#
#   bench/fixed_memory.sh [RUNS]     RUNS interleaved rounds, default 9
#   bench/fixed_memory.sh --smoke    one round (a check that it works)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
if [ "$runs" = "--smoke" ]; then
  runs=1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target sorvel filpac >/dev/null
build="$PWD/build/release"
probes="$build/fixed-memory"
mkdir -p "$probes"

cat > "$probes/empty.c" <<'EOF'
int main(void) { return 0; }
EOF
cat > "$probes/library.cpp" <<'EOF'
#include <cstdio>
#include <filpac/filpac.h>
int main() { return std::puts(filpac_version()) < 0; }
EOF
cat > "$probes/streams.cpp" <<'EOF'
#include <cstdio>
#include <filpac/filpac.h>
#include <iostream>
int main() { return std::puts(filpac_version()) < 0; }
EOF
cat > "$probes/cli11.cpp" <<'EOF'
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filpac/filpac.h>
int main(int argc, char** argv) {
  CLI::App app;
  app.set_version_flag("--version", filpac_version());
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    return std::puts(version.what()) < 0;
  }
  return 1;
}
EOF
cc -O2 "$probes/empty.c" -o "$probes/empty"
on_library=(-I include "-Wl,-rpath,$build" "$build/libfilpac.so.0")
c++ -O2 "$probes/library.cpp" -o "$probes/library" "${on_library[@]}"
c++ -O2 "$probes/streams.cpp" -o "$probes/streams" "${on_library[@]}"
c++ -std=c++20 -O2 "$probes/cli11.cpp" -o "$probes/cli11" "${on_library[@]}"
fuse=""
if pkg-config --exists fuse3; then
  fuse="$probes/fuse"
  # shellcheck disable=SC2046 # pkg-config's words are separate arguments
  c++ -O2 "$probes/library.cpp" -o "$fuse" "${on_library[@]}" \
    -Wl,--no-as-needed $(pkg-config --libs fuse3)
fi

names=("C program" "C++ on libfilpac" "the same + streams")
commands=("$probes/empty" "$probes/library" "$probes/streams")
if [ -n "$fuse" ]; then
  names+=("the same + libfuse3")
  commands+=("$fuse")
fi
names+=("CLI11 --version" "sorvel" "filpac --version")
commands+=("$probes/cli11 --version" "$build/sorvel" "$build/filpac --version")

for ((i = 0; i < ${#commands[@]}; i++)); do : > "$probes/rss.$i"; done
for ((round = 0; round < runs; round++)); do
  for ((i = 0; i < ${#commands[@]}; i++)); do
    # shellcheck disable=SC2086 # a command with its argument
    /usr/bin/time -q -f %M -a -o "$probes/rss.$i" ${commands[$i]} > /dev/null 2>&1 || true
  done
done
printf '| %-20s | %8s |\n' "run" "max RSS KiB"
printf '|%s|%s|\n' "----------------------" "-------------"
for ((i = 0; i < ${#commands[@]}; i++)); do
  median=$(sort -n "$probes/rss.$i" | sed -n "$(((runs + 1) / 2))p")
  printf '| %-20s | %11s |\n' "${names[$i]}" "$median"
done
