#!/usr/bin/env bash
# Builds the examples as a program outside this tree builds them, against
# this build installed into a scratch prefix, runs them on the sample archive
# and checks exactly what they print and leave behind.
#
#   consumer_test.sh MODE BUILD_DIR SOURCE_DIR CC CXX [FLAGS [C_LIBS]]
#
# MODE pkg-config: CC and CXX with $(pkg-config --cflags --libs filpac), run
# with LD_LIBRARY_PATH, and without FLAGS also a static link with
# $(pkg-config --static ...); MODE cmake: examples/CMakeLists.txt, found
# with find_package(filpac) through CMAKE_PREFIX_PATH, run through the rpath
# CMake gives them (one of them on the static library). FLAGS go to every
# compile and link (the sanitizers of the build), C_LIBS to the end of each
# link of a C program. Exit status 77 (skipped), with the reason, where a
# tool it needs is missing.
set -euo pipefail
mode=$1 build=$2 source=$3 cc=$4 cxx=$5 flags=${6:-} c_libs=${7:-}
read -r -a extra <<< "$flags"
read -r -a c_extra <<< "$c_libs"

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
command -v "$cc" > /dev/null || skip "no C compiler $cc (apt-get install gcc)"
command -v "$cxx" > /dev/null || skip "no C++ compiler $cxx (apt-get install g++)"
case $mode in
pkg-config) command -v pkg-config > /dev/null || skip "pkg-config is not installed (apt-get install pkg-config)" ;;
cmake) command -v ninja > /dev/null || skip "ninja is not installed (apt-get install ninja-build)" ;;
*) fail "unknown mode $mode" ;;
esac
command -v nm > /dev/null || skip "nm is not installed (apt-get install binutils)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
sample=$source/examples/sample.pac

# Install, and check that the library's files are where they belong.
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/install.log")"
[ "$(cd "$prefix/include" && find . | sort | tr '\n' ' ')" = ". ./filpac ./filpac/filpac.h ./filpac/filpac.hpp " ] ||
  fail "the installed headers: $(cd "$prefix/include" && find . | sort | tr '\n' ' ')"
so=$(find "$prefix" -name libfilpac.so.0.2.0)
[ -n "$so" ] || fail "no libfilpac.so.0.2.0 under the prefix"
libdir=$(dirname "$so")
[ "$(readlink "$libdir/libfilpac.so.0")" = libfilpac.so.0.2.0 ] || fail "libfilpac.so.0 is no link to libfilpac.so.0.2.0"
[ "$(readlink "$libdir/libfilpac.so")" = libfilpac.so.0 ] || fail "libfilpac.so is no link to libfilpac.so.0"
for file in libfilpac.a pkgconfig/filpac.pc cmake/filpac/filpacConfig.cmake \
  cmake/filpac/filpacConfigVersion.cmake cmake/filpac/filpacTargets.cmake; do
  [ -f "$libdir/$file" ] || fail "no $file in $libdir"
done

# What the examples must print and leave: the entries as the installed
# filpac extracts them, and the archive it creates of the entry read and
# the greeting.
# filpac loads libfilpac.so.0: installed elsewhere than /usr it finds the
# one beside it by its run path; a build for /usr has none (Debian's rule),
# so moved into the scratch prefix it is told where the library is.
filpac=("$prefix/bin/filpac")
if grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
  filpac=(env LD_LIBRARY_PATH="$libdir" "$prefix/bin/filpac")
fi
# Its mount module is in the package's private directory, and found there.
if grep -qx 'FUSE3_FOUND:INTERNAL=1' "$build/CMakeCache.txt"; then
  [ -f "$libdir/filpac/filpac-mount.so" ] || fail "no filpac/filpac-mount.so in $libdir"
  bash "$source/filpac/installed_mount_test.sh" "$sample" "${filpac[@]}"
fi
mkdir "$scratch/reference" "$scratch/greeting"
"${filpac[@]}" extract -C "$scratch/reference" "$sample"
cp "$scratch/reference/README.TXT" "$scratch/greeting/"
printf 'Written by libfilpac.\n' > "$scratch/greeting/HELLO.TXT"
"${filpac[@]}" create -C "$scratch/greeting" "$scratch/new.pac" README.TXT HELLO.TXT

# Both examples compile without a warning against the installed headers.
# Until every function they call is in the library, they cannot link: say
# which are missing and stop there.
for source_file in list_extract.c list_extract.cpp; do
  case $source_file in
  *.c) compiler=("$cc") ;;
  *) compiler=("$cxx" -std=c++20) ;;
  esac
  "${compiler[@]}" "${extra[@]}" -Wall -Wextra -Werror -I"$prefix/include" \
    -c "$source/examples/$source_file" -o "$scratch/$source_file.o" ||
    fail "$source_file does not compile without warnings"
done
nm -u "$scratch"/list_extract.c.o "$scratch"/list_extract.cpp.o | awk '$2 ~ /^filpac_/ { print $2 }' |
  sort -u > "$scratch/called"
nm -D --defined-only "$so" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort -u > "$scratch/defined"
missing=$(comm -23 "$scratch/called" "$scratch/defined" | tr '\n' ' ')
# While the library lacks some of them, each missing one is linked in as a
# stub that says so and ends the program with status 3: what the programs
# print before they reach one must still be exactly what is expected, and
# then the test is skipped, naming the functions missing.
stubs=()
if [ -n "$missing" ]; then
  {
    echo '#include <stdio.h>'
    echo '#include <stdlib.h>'
    for name in $missing; do
      echo "void $name(void) { fputs(\"$name: not in this libfilpac\\n\", stderr); exit(3); }"
    done
  } > "$scratch/stubs.c"
  "$cc" "${extra[@]}" -c "$scratch/stubs.c" -o "$scratch/stubs.o"
  stubs=("$scratch/stubs.o")
fi

# Runs PROGRAM (with ENV...) in a new directory and checks its output, its
# status, the extracted files and the archive it wrote.
check_run() { # NAME PROGRAM [ENV...]
  local name=$1 program=$2 status=0
  shift 2
  mkdir "$scratch/run-$name"
  (cd "$scratch/run-$name" && env "$@" "$program" "$sample" > ../"$name.out" 2> ../"$name.err") ||
    status=$?
  if [ ${#stubs[@]} -gt 0 ]; then
    [ "$status" = 3 ] || fail "$name exited with status $status: $(cat "$scratch/$name.err")"
    grep -qx '[a-z_]*: not in this libfilpac' "$scratch/$name.err" ||
      fail "$name wrote to standard error: $(cat "$scratch/$name.err")"
    lines=$(wc -l < "$scratch/$name.out")
    [ "$lines" -gt 0 ] || fail "$name printed nothing"
    head -n "$lines" "$source/examples/list_extract.expected" | diff -u - "$scratch/$name.out" ||
      fail "$name did not print the start of examples/list_extract.expected"
    echo "$name: the first $lines lines as expected, then $(cat "$scratch/$name.err")"
    return
  fi
  [ "$status" = 0 ] || fail "$name exited with status $status: $(cat "$scratch/$name.err")"
  [ ! -s "$scratch/$name.err" ] || fail "$name wrote to standard error: $(cat "$scratch/$name.err")"
  diff -u "$source/examples/list_extract.expected" "$scratch/$name.out" ||
    fail "$name did not print examples/list_extract.expected"
  [ "$(ls "$scratch/run-$name" | tr '\n' ' ')" = "extracted new.pac " ] ||
    fail "$name left: $(ls "$scratch/run-$name")"
  diff -r "$scratch/reference" "$scratch/run-$name/extracted" || fail "$name extracted other files"
  cmp "$scratch/new.pac" "$scratch/run-$name/new.pac" || fail "$name wrote another archive"
  echo "$name: OK"
}

mkdir "$scratch/bin"
case $mode in
pkg-config)
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [ "$(pkg-config --variable=prefix filpac)" = "$prefix" ] ||
    fail "filpac.pc names the prefix $(pkg-config --variable=prefix filpac), not $prefix"
  read -r -a cflags_libs <<< "$(pkg-config --cflags --libs filpac)"
  "$cc" "${extra[@]}" -Wall -Wextra -Werror -o "$scratch/bin/c" "$source/examples/list_extract.c" \
    "${cflags_libs[@]}" "${stubs[@]}" "${c_extra[@]}"
  "$cxx" -std=c++20 "${extra[@]}" -Wall -Wextra -Werror -o "$scratch/bin/cpp" \
    "$source/examples/list_extract.cpp" "${cflags_libs[@]}" "${stubs[@]}"
  check_run c "$scratch/bin/c" LD_LIBRARY_PATH="$libdir"
  check_run cpp "$scratch/bin/cpp" LD_LIBRARY_PATH="$libdir"
  if [ ${#extra[@]} -eq 0 ]; then
    # Libs.private: what linking the static library into a C program takes.
    read -r -a static_flags <<< "$(pkg-config --static --cflags --libs filpac)"
    "$cc" -static -Wall -Wextra -Werror -o "$scratch/bin/static" "$source/examples/list_extract.c" \
      "${static_flags[@]}" "${stubs[@]}"
    check_run static "$scratch/bin/static"
  fi
  ;;
cmake)
  cmake -S "$source/examples" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags -Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="$flags -Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags ${stubs[*]}" -DCMAKE_C_STANDARD_LIBRARIES="$c_libs" > "$scratch/configure.log" 2>&1 ||
    fail "cmake -S examples: $(cat "$scratch/configure.log")"
  grep -qx "filpac_DIR:PATH=$libdir/cmake/filpac" "$scratch/build/CMakeCache.txt" ||
    fail "find_package(filpac) found $(grep filpac_DIR "$scratch/build/CMakeCache.txt")"
  cmake --build "$scratch/build" > "$scratch/build.log" 2>&1 ||
    fail "cmake --build: $(cat "$scratch/build.log")"
  check_run c "$scratch/build/list_extract_c"
  check_run cpp "$scratch/build/list_extract_cpp"
  check_run static "$scratch/build/list_extract_static"
  ;;
esac
[ -z "$missing" ] ||
  skip "the examples compile, link and run as far as this build's libfilpac goes; it does not define yet: $missing"
