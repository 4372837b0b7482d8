// The per-archive routine: recognise the archive, print its directory as a
// bordered table and have every entry with data extracted right after its
// row.
#pragma once

#include "archive/archive_image.h"
#include "common/output_stream.h"
#include "unpack/output_file.h"

namespace sorvel {

// A file without the signature is passed over without output. Any failure
// ends the routine where it happens: the rows already printed stay and the
// closing border is not written.
// No entry is written into one of `protectedFiles`.
void listArchive(const ArchiveImage& image, OutputStream& out,
                 const ProtectedFiles& protectedFiles = ProtectedFiles());

} // namespace sorvel
