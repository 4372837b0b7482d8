#include "unpack/archive_unpacker.h"

#include "archive/archive_layout.h"
#include "unpack/entry_extraction.h"
#include "unpack/line_output.h"

namespace sorvel {

void listArchive(const ArchiveImage& image, OutputStream& out,
                 const ProtectedFiles& protectedFiles) {
  const ByteView archive = image.bytes();
  if (!checkSignature(archive)) {
    return;
  }
  const std::uint16_t count = entryCount(archive);
  writeLine(out, table::kBorder);
  writeLine(out, table::kHeader);
  writeLine(out, table::kBorder);
  for (std::uint32_t i = 0; i < count; ++i) {
    const DirectoryEntry entry = readEntry(archive, static_cast<std::uint16_t>(i));
    writeRow(out, entry);
    if (entry.size != 0) {
      extractEntry(archive, entry, protectedFiles);
    }
  }
  writeLine(out, table::kBorder);
}

} // namespace sorvel
