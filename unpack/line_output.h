// The lines sorvel writes on standard output: the table's fixed lines, one
// row per directory entry, and the driver's "catch " lines.
//
// Texts from outside (entry names, error messages) end at their first NUL:
// the part before it is held to the UTF-8 rule as it is written, the bytes
// after it are padding of a fixed field and written as stored. To a
// terminal every outside text is written in its terminal form
// (common/terminal_text.h), and padding as one blank per byte; the UTF-8
// rule is applied to the original bytes all the same. At an invalid sequence everything before it
// has reached the stream (the start of the line and the complete characters before the bad
// sequence), nothing of it or after it does, not the newline either, and UtfException is raised.
// The stream stays usable: the next line goes on where the unfinished one stopped.
#pragma once

#include "archive/archive_layout.h"
#include "common/output_stream.h"

#include <string_view>

namespace sorvel {

namespace table {
inline constexpr std::string_view kBorder = "+----------+-------+---------------+";
inline constexpr std::string_view kHeader = "| Offset   | Size  | Name          |";
} // namespace table

// A line of fixed ASCII text, then the newline.
void writeLine(OutputStream& out, std::string_view fixedLine);

// The row of one entry, "| 0x%06x | %5d | %12s |": the offset in lower-case
// hexadecimal (at least six digits, zero-filled), the size in decimal (at
// least five characters, space-filled) and all 13 name bytes as stored, NULs
// included (on a terminal: the name, then a blank for each byte from its
// first NUL). Wider values widen the row; nothing is cut.
void writeRow(OutputStream& out, const DirectoryEntry& entry);

// "catch " and the message of a failure. The bytes from the message's first
// NUL up to `paddingEnd` are the padding of a name copied into it
// (Exception::paddingEnd()).
void writeCatchLine(OutputStream& out, std::string_view message,
                    std::size_t paddingEnd = std::string_view::npos);

} // namespace sorvel
