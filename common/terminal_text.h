// What a terminal is shown of a text that comes from outside the tool (an
// entry name, a path): nothing that the terminal would take as a command.
#pragma once

#include "common/byte_view.h"

#include <cstddef>

namespace sorvel {

// Writes the terminal form of `text` to `out`, which has room for
// text.size() bytes, and returns its length (never more than text.size()).
// Each character that a terminal would act on becomes one character of its
// own, so the columns stay as they are:
//   - NUL becomes a space (terminal multiplexers drop NUL bytes, which would
//     pull the rest of the line to the left);
//   - C0 controls (0x01 to 0x1F: escape sequences, CR, BS, LF), DEL, C1
//     controls (U+0080 to U+009F) and the bidirectional controls (U+200E,
//     U+200F, U+202A to U+202E, U+2066 to U+2069) become "?";
//   - a byte that does not start a valid UTF-8 sequence becomes "?";
//   - every other character is copied as it is.
std::size_t renderForTerminal(ByteView text, char* out) noexcept;

// The character at the start of a non-empty `text`, as a terminal sees it:
// its length in bytes (1 for a byte that does not start a valid UTF-8
// sequence) and whether a terminal shows it as it is (false for NUL, the
// controls and bidirectional controls listed above, and invalid bytes).
struct TerminalCharacter {
  std::size_t length;
  bool shown;
};
TerminalCharacter terminalCharacter(ByteView text) noexcept;

} // namespace sorvel
