#include "archive/entry_name.h"

#include <algorithm>

namespace sorvel {

std::string_view entryFileName(const DirectoryEntry& entry) noexcept {
  const auto end = std::find(entry.name.begin(), entry.name.end(), std::uint8_t{0});
  return asChars(ByteView(entry.name.begin(), end));
}

bool isPlainFileName(std::string_view name) noexcept {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

} // namespace sorvel
