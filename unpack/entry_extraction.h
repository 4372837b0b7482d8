// Writes one entry's data to a file of its name in the working directory.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"
#include "unpack/output_file.h"

namespace sorvel {

// For an entry with a non-zero size. The output name is the part of the 13
// name bytes before the first NUL, checked as UTF-8 first. Names that are not
// a plain file name (empty, "." or "..", or holding "/", "\" or ":") are
// refused before anything is created. What may stand at the name and be
// replaced is decided by openOutputFile (unpack/output_file.h): a regular
// file with one link, not one of `protectedFiles`. The data goes from the
// image straight to the file.
//
// Raises UtfException, OpenException (refused or not created: nothing is
// created or changed), ArrayBoundsError site 64 (data not wholly inside the
// archive: checked before anything is created, so nothing is) and
// WriteException (a write or the close failed: the file keeps what was
// written).
void extractEntry(ByteView archive, const DirectoryEntry& entry,
                  const ProtectedFiles& protectedFiles = ProtectedFiles());

} // namespace sorvel
