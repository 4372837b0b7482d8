#!/usr/bin/env bash
# Completes filpac command lines with the installed completion file and
# compares what bash offers.  Usage: completion_test.sh FILPAC SOURCE_DIR
set -uo pipefail
filpac=$1
source_dir=$2
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "skipped: bash-completion is not installed ($helpers)"
  exit 77
fi
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$source_dir/doc/filpac.bash-completion"
PATH=$(dirname "$filpac"):$PATH
cd "$source_dir" || exit 1

failures=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _filpac
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "completing '$*': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "list extract check create update delete rename mount unmount --help --version" filpac ''
expect "extract" filpac ex
expect "--json --strict --help" filpac check --
expect "--overwrite" filpac extract --ov
expect "README.TXT SQUARES.BIN NOTES.TXT EMPTY.DAT" filpac x examples/sample.pac ''
expect "NOTES.TXT" filpac x -C /tmp examples/sample.pac N
expect "--json" filpac l --j
expect "--force --directory --files-from --help" filpac create --
expect "--force" filpac c --fo
expect "--files-from" filpac c --fi
expect "--directory --dry-run --help" filpac update --
expect "update" filpac up
expect "--dry-run" filpac delete --d
expect "README.TXT SQUARES.BIN NOTES.TXT EMPTY.DAT" filpac delete examples/sample.pac ''
expect "SQUARES.BIN" filpac d examples/sample.pac README.TXT S
expect "NOTES.TXT" filpac rename examples/sample.pac N
expect "" filpac rename examples/sample.pac NOTES.TXT N
expect "--foreground" filpac mount --fo
expect "allow_other allow_root" filpac mount -o allow
expect "--lazy" filpac unmount --l
[ "$failures" -eq 0 ]
