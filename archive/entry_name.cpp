#include "archive/entry_name.h"

#include "common/terminal_text.h"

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
  // The characters a terminal acts on are the ones it must not be shown,
  // so the rule is the terminal's: what it would not show as itself is a
  // control here too, the bidirectional ones included.
  const ByteView bytes = asBytes(name);
  for (std::size_t i = 0; i < bytes.size();) {
    const TerminalCharacter character = terminalCharacter(bytes.subspan(i));
    if (!character.shown && bytes[i] != 0) {
      return true;
    }
    i += character.length;
  }
  return false;
}

} // namespace sorvel
