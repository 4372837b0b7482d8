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

bool hasControlCharacter(std::string_view name) noexcept {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) {
      return true;
    }
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

} // namespace sorvel
