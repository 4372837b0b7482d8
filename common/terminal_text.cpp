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

std::size_t renderForTerminal(ByteView text, char* out) noexcept {
  char* p = out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t byte = text[i];
    if (byte < 0x80) {
      *p++ = byte == 0 ? ' ' : (byte < 0x20 || byte == 0x7F) ? '?' : static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(byte);
    if (length == 0 || length > text.size() - i ||
        validUtf8Prefix(text.subspan(i, length)) != length) {
      *p++ = '?';
      ++i;
      continue;
    }
    if (isControlSequence(text.data() + i, length)) {
      *p++ = '?';
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        *p++ = static_cast<char>(text[i + k]);
      }
    }
    i += length;
  }
  return static_cast<std::size_t>(p - out);
}

} // namespace sorvel
