/*
 * Reads, prints and extracts one entry before reading the next, so a failure leaves the files of
 * earlier entries in place.
 */
#include "listing/directory_listing.h"

#include "listing/entry_extraction.h"

namespace sorvel {

void listArchive(const ArchiveImage& image, OutputStream& out) {
  if (!checkSignature(image)) {
    return;
  }
  const std::uint16_t count = entryCount(image);
  writeLine(out, table::kBorder);
  writeLine(out, table::kHeader);
  writeLine(out, table::kBorder);
  for (std::uint32_t i = 0; i < count; ++i) {
    const DirectoryEntry entry = readEntry(image, static_cast<std::uint16_t>(i));
    writeLine(out, table::kRowFormat, entry.offset, entry.size,
              std::span<const std::uint8_t>(entry.name));
    // An entry of size 0 gets its row but no file, and extractEntry's name and offset checks never
    // run for it.
    if (entry.size != 0) {
      extractEntry(image, entry);
    }
  }
  writeLine(out, table::kBorder);
}

} // namespace sorvel
