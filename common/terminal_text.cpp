#include "common/terminal_text.h"

#include "common/utf8.h"

#include <cstdint>

namespace sorvel {
namespace {

// The length a lead byte announces; 0 for a byte that cannot lead.
std::size_t sequenceLength(std::uint8_t lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

// A valid sequence of two or three bytes that a terminal acts on: C1
// controls (C2 80 to C2 9F) and the bidirectional controls (E2 80 8E,
// E2 80 8F, E2 80 AA to E2 80 AE, E2 81 A6 to E2 81 A9).
bool isControlSequence(const std::uint8_t* s, std::size_t length) noexcept {
  if (length == 2) {
    return s[0] == 0xC2 && s[1] <= 0x9F;
  }
  if (length == 3 && s[0] == 0xE2) {
    if (s[1] == 0x80) {
      return s[2] == 0x8E || s[2] == 0x8F || (s[2] >= 0xAA && s[2] <= 0xAE);
    }
    if (s[1] == 0x81) {
      return s[2] >= 0xA6 && s[2] <= 0xA9;
    }
  }
  return false;
}

} // namespace

TerminalCharacter terminalCharacter(ByteView text) noexcept {
  const std::uint8_t byte = text[0];
  if (byte < 0x80) {
    return {1, byte >= 0x20 && byte != 0x7F};
  }
  const std::size_t length = sequenceLength(byte);
  if (length == 0 || length > text.size() || validUtf8Prefix(text.first(length)) != length) {
    return {1, false};
  }
  return {length, !isControlSequence(text.data(), length)};
}

std::size_t renderForTerminal(ByteView text, char* out) noexcept {
  char* p = out;
  std::size_t i = 0;
  while (i < text.size()) {
    const TerminalCharacter character = terminalCharacter(text.subspan(i));
    if (character.shown) {
      for (std::size_t k = 0; k < character.length; ++k) {
        *p++ = static_cast<char>(text[i + k]);
      }
    } else {
      // NUL keeps its column as a space; everything else is one "?".
      *p++ = text[i] == 0 ? ' ' : '?';
    }
    i += character.length;
  }
  return static_cast<std::size_t>(p - out);
}

} // namespace sorvel
