// Writes one entry's data to a file of its name in the working directory.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"
#include "system/unique_fd.h"
#include "unpack/entry_data.h"
#include "unpack/output_file.h"

#include <cstdint>

namespace sorvel {

// For an entry with a non-zero size, the `index`th of its archive's
// directory. The output name is the part of the 13 name bytes before the
// first NUL, checked as UTF-8 first. Names that are not a plain file name
// (empty, "." or "..", or holding "/", "\" or ":") are refused before
// anything is created. What may stand at the name and be replaced is decided
// by openOutputFile (unpack/output_file.h): a regular file with one link,
// not one of `protectedFiles`. When that file is the archive itself, the
// data of this and every later entry is taken into memory before it is
// overwritten.
//
// `staged`, when valid, is an unnamed file in the working directory that
// already holds the entry's data: it gets the name when the name is free;
// otherwise the entry is written the ordinary way.
//
// Raises UtfException, OpenException (refused or not created: nothing is
// created or changed), ArrayBoundsError site 64 (data not wholly inside the
// archive: checked before anything is created, so nothing is),
// WriteException (a write or the close failed: the file keeps what was
// written) and FileException (the archive could not be read, or ended
// before the data: the file keeps what was written).
void extractEntry(EntryData& data, const DirectoryEntry& entry, std::uint16_t index,
                  const ProtectedFiles& protectedFiles, UniqueFd staged);

// The same for an archive held whole in memory.
void extractEntry(ByteView archive, const DirectoryEntry& entry,
                  const ProtectedFiles& protectedFiles = ProtectedFiles());

} // namespace sorvel
