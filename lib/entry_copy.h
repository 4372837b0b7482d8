// An entry's data copied to a descriptor from wherever the handle has it:
// the caller's block, the file of a path or descriptor (the window, the
// kernel copies and the reads by offset of the tools), or the caller's read
// function. Failures come back as a value, so that the extraction can report
// them for the one entry and go on.
#pragma once

#include "extraction/extraction.h"
#include "lib/archive_handle.h"

namespace filpac::library {

// Copies the data of `entry`, which lies inside the archive and is not
// empty, to `fd`. Safe to call from many threads at once on one archive.
filpac::extraction::DataCopy copyEntry(const filpac_archive& archive,
                                       const sorvel::DirectoryEntry& entry, int fd);

} // namespace filpac::library
