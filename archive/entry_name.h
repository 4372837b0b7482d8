// What an entry's 13 name bytes mean as a file name, for every tool that
// writes entries out.
#pragma once

#include "archive/archive_layout.h"

#include <string_view>

namespace sorvel {

// The file name of an entry: its name bytes before the first NUL, or all 13
// when there is none. A view into `entry`.
std::string_view entryFileName(const DirectoryEntry& entry) noexcept;

// A name that stays inside the directory it is written to: not empty, not
// "." or "..", and holding no "/", "\" or ":" (the separators of every
// system an archive may have come from).
bool isPlainFileName(std::string_view name) noexcept;

// True when `name` holds a control character: C0 (0x01 to 0x1F), DEL (0x7F),
// C1 (U+0080 to U+009F, encoded C2 80 to C2 9F) or a bidirectional control
// (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which reorders what
// follows it on screen ("INV<U+202E>FDP.SH" shows as "INVHS.PDF"). NUL is
// not counted: it ends a name. `name` is expected to be valid UTF-8 (a byte
// that is not counts as a control).
bool hasControlCharacter(std::string_view name) noexcept;

} // namespace sorvel
