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

} // namespace sorvel
