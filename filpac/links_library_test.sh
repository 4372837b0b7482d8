#!/usr/bin/env bash
# filpac reaches archives through the library's public interface only: the
# executable must load libfilpac.so.0 (a NEEDED entry of its dynamic
# section) and hold none of the library's parts itself (the format's
# decoding, the check's findings, extraction, create's writer, file
# placement), which a static link of the parts would copy into it.
#
# Usage: links_library_test.sh FILPAC
# Exits 77 (skipped) when readelf or nm is missing.
set -euo pipefail
filpac=$1

for tool in readelf nm; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (apt-get install binutils)"
    exit 77
  fi
done

status=0
if ! readelf -d "$filpac" | grep -q 'NEEDED.*\[libfilpac\.so\.0\]'; then
  echo "$filpac does not load libfilpac.so.0:"
  readelf -d "$filpac" | grep NEEDED || true
  status=1
fi

# Defined symbols of the parts, by the names they are known by.
parts='filpac::extraction::|filpac::ArchiveBuilder|filpac::ArchiveTarget|filpac::checkArchive|'
parts+='filpac::readDirectory|filpac::TemporaryFile|filpac::trackName|filpac::findFile|'
parts+='sorvel::ArchiveImage|sorvel::RecordCursor|sorvel::classifyEntry|sorvel::copyEntryBytes'
if found=$(nm -C --defined-only "$filpac" | grep -E "$parts"); then
  echo "$filpac holds parts of the library itself:"
  echo "$found" | head -n 20
  status=1
fi
exit $status
