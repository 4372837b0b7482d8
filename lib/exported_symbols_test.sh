#!/usr/bin/env bash
# The shared library's binary interface is its C interface and nothing else:
# the dynamic symbols it defines must be exactly the functions that
# include/filpac/filpac.h declares with FILPAC_API, each in a version node
# of lib/filpac.map (FILPAC_0, and the nodes of later additions), plus those
# nodes themselves. A function declared but not exported fails
# to link in every program that calls it; anything else exported (a C++
# symbol of the internals, a template instance of the standard library, a
# weak or unique object) becomes part of the interface by accident.
#
# Usage: exported_symbols_test.sh LIBRARY STATIC_LIBRARY HEADER
# The header's declarations are read from clang's syntax tree of it, not by
# matching its text. Exits 77 (skipped) when clang, nm or Debian's python3 is
# missing.
set -euo pipefail
library=$1
static_library=$2
header=$3
# The version nodes: FILPAC_0, FILPAC_0.2, ...
version_node='FILPAC_[0-9.]*'

for tool in clang nm /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (apt-get install clang binutils python3)"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The functions the header declares with FILPAC_API: in C, with GNU
# visibility, FILPAC_API is visibility("default"), which clang records on
# each declaration. Only declarations spelled in the header itself count.
clang -x c -std=c11 -fsyntax-only -Xclang -ast-dump=json "$header" > "$scratch/ast.json"
/usr/bin/python3 - "$scratch/ast.json" "$header" > "$scratch/declared" <<'EOF'
import json, os, sys
tree = json.load(open(sys.argv[1]))
header = os.path.realpath(sys.argv[2])
current = None  # clang names a node's file only where it changes
names = set()
for node in tree.get("inner", []):
    location = node.get("loc", {})
    location = location.get("expansionLoc", location)
    current = location.get("file", current)
    if node.get("kind") != "FunctionDecl" or current is None:
        continue
    if os.path.realpath(current) != header:
        continue
    if any(attribute.get("kind") == "VisibilityAttr"
           for attribute in node.get("inner", [])):
        names.add(node["name"])
print("\n".join(sorted(names)))
EOF
if [ ! -s "$scratch/declared" ]; then
  echo "no FILPAC_API function found in $header: the test cannot read it"
  exit 1
fi

# Every dynamic symbol the library defines, as "TYPE NAME" (nm names the
# version of each: NAME@@FILPAC_0 for the default one; a node is itself an
# absolute symbol).
nm -D --defined-only --format=posix "$library" | awk '{ print $2, $1 }' > "$scratch/defined"

status=0
sed -n "s/^[Tt] \(.*\)@@$version_node\$/\1/p" "$scratch/defined" | sort > "$scratch/exported"
while read -r type name; do
  if ! [[ "$type $name" =~ ^(A\ FILPAC_[0-9.]+|[Tt]\ .+@@FILPAC_[0-9.]+)$ ]]; then
    echo "exported, but not a function of the interface in a FILPAC_ version node: $type $name"
    status=1
  fi
done < "$scratch/defined"
grep -q "^A FILPAC_0\$" "$scratch/defined" || {
  echo "no version node FILPAC_0: the library was linked without lib/filpac.map"
  status=1
}
comm -13 "$scratch/declared" "$scratch/exported" > "$scratch/undeclared"
sed 's/^/exported but not declared in filpac.h: /' "$scratch/undeclared"
[ -s "$scratch/undeclared" ] && status=1
# Every declared function is exported: one missing from the shared library
# was either hidden (the static one defines it) or never written.
comm -23 "$scratch/declared" "$scratch/exported" > "$scratch/missing"
sed 's/^/declared in filpac.h but not exported: /' "$scratch/missing"
[ -s "$scratch/missing" ] && status=1
[ "$status" -eq 0 ] || exit 1
echo "$(wc -l < "$scratch/exported") functions exported, as filpac.h declares"
