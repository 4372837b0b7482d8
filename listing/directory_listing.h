// The per-archive routine: recognise the archive, print its directory as a
// bordered table and have every entry with data extracted right after its
// row.
#pragma once

#include "archive/archive_layout.h"
#include "listing/line_output.h"

#include <string_view>

namespace sorvel {

namespace table {
inline constexpr std::string_view kBorder = "+----------+-------+---------------+";
inline constexpr std::string_view kHeader = "| Offset   | Size  | Name          |";
inline constexpr std::string_view kRow = "| 0x%06x | %5d | %12s |";
// Split once, at compile time.
inline constexpr LineFormat kRowFormat{kRow};
} // namespace table

// A file without the signature is passed over without output. Any failure
// ends the routine where it happens: the rows already printed stay and the
// closing border is not written.
void listArchive(const ArchiveImage& image, OutputStream& out);

} // namespace sorvel
