#!/usr/bin/env bash
# Compares the binary interface of the built shared library with the
# baseline stored for its SONAME (lib/abi/SONAME.abi), with abidiff from
# Debian's abigail-tools. Only what include/filpac/ declares counts. Any
# change but an added function fails: a removed function, a parameter or
# return type changed, a structure or enumeration of the interface changed.
#
# Usage: abi_check.sh LIBRARY HEADERS_DIR BASELINE_DIR          (the test)
#        abi_check.sh --write LIBRARY HEADERS_DIR BASELINE_DIR  (a new baseline)
# The library must carry debug information (its objects are built with -g).
# The test exits 77 (skipped) when abidiff is not installed.
set -euo pipefail
write=no
if [ "${1:-}" = --write ]; then
  write=yes
  shift
fi
library=$1
headers=$2
baselines=$3

if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
  echo "abidiff is not installed (apt-get install abigail-tools)"
  exit 77
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
if [ -z "$soname" ]; then
  echo "$library has no SONAME"
  exit 1
fi
baseline=$baselines/$soname.abi

# The baseline holds the exported functions of the public headers and the
# types they reach, without paths or source lines, so that it does not depend
# on where the tree is or on changes that leave the interface as it was.
if [ "$write" = yes ]; then
  abidw --headers-dir "$headers" --drop-private-types --drop-undefined-syms \
    --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --out-file "$baseline" "$library"
  echo "wrote $baseline"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "no ABI baseline for $soname: $baseline is missing."
  echo "A new SONAME starts a new baseline: see \"The library's binary interface\" in DEVELOPERS.md."
  exit 1
fi
set +e
abidiff --headers-dir2 "$headers" --drop-private-types --no-added-syms \
  --no-unreferenced-symbols "$baseline" "$library"
status=$?
set -e
# abidiff's status is a bit set: 1 it failed, 2 it was called wrongly,
# 4 the interface changed, 8 the change is incompatible.
if [ "$status" -eq 0 ]; then
  echo "the binary interface of $soname is the baseline's (functions may have been added)"
  exit 0
fi
if [ $((status & 3)) -ne 0 ]; then
  echo "abidiff failed (status $status)"
  exit 1
fi
cat <<EOF
The binary interface of $soname differs from its baseline $baseline
(abidiff status $status). Programs linked against $soname would break.
Make the change compatible (add a function instead of changing one), or, if
the break is intended, give the library a new SONAME and a new baseline:
see "The library's binary interface" in DEVELOPERS.md. The baseline of a
SONAME never changes.
EOF
exit 1
