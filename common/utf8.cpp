#include "common/utf8.h"

#include "common/errors.h"

#include <cstdint>
#include <cstring>

namespace sorvel {

std::size_t validUtf8Prefix(ByteView text) noexcept {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: names and messages are mostly ASCII.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) {
        break;
      }
      i += 8;
    }
    if (i == n) {
      break;
    }
    const std::uint32_t b0 = text[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      value = b0 & 0x1F;
      minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      value = b0 & 0x0F;
      minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
      length = 4;
      value = b0 & 0x07;
      minimum = 0x10000;
    } else {
      // 0x80-0xBF: a stray continuation byte; 0xC0, 0xC1: always overlong;
      // 0xF8-0xFF: never a lead byte.
      return i;
    }
    if (length > n - i) {
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint32_t b = text[i + k];
      if ((b & 0xC0) != 0x80) {
        return i;
      }
      value = value << 6 | (b & 0x3F);
    }
    // The value's floor for its length rejects every overlong form, the
    // ones led by 0xE0 and 0xF0 included.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return n;
}

void checkUtf8(ByteView text) {
  const std::size_t valid = validUtf8Prefix(text);
  if (valid != text.size()) {
    throw UtfException(valid);
  }
}

} // namespace sorvel
