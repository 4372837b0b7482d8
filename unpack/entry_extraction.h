// Writes one entry's data to a file of its name in the working directory.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"

namespace sorvel {

// For an entry with a non-zero size. The output name is the part of the 13
// name bytes before the first NUL (all 13 are checked as UTF-8 first). Names
// that are not a plain file name (empty, "." or "..", or holding "/", "\" or
// ":") are refused before anything is created. An existing file of that name
// is replaced; a symbolic link standing at the name is refused and left as it
// is. The data goes from the image straight to the file.
//
// Raises UtfException, OpenException (refused or not created: no file),
// ArrayBoundsError site 64 (data outside the archive: for an offset at or past
// the end an empty file stays behind, for data that starts inside but runs
// past the end no file is created) and WriteException (a write or the close
// failed: the file keeps what was written).
void extractEntry(ByteView archive, const DirectoryEntry& entry);

} // namespace sorvel
