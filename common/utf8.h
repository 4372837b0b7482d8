// The UTF-8 rule that every printed text, every path and every output file
// name must meet.
#pragma once

#include "common/byte_view.h"

#include <cstddef>

namespace sorvel {

// Bytes below 0x80 (NUL included) stand for themselves; a byte of 0x80 or
// above starts a sequence that must be complete, not overlong, made of
// 10xxxxxx continuation bytes, and decode to a scalar value up to U+10FFFF
// that is not a surrogate. U+FFFE and U+FFFF pass.
//
// Returns the length of the longest prefix of `text` made of whole valid
// characters: text.size() when all of it is valid, otherwise the index of
// the first invalid sequence.
std::size_t validUtf8Prefix(ByteView text) noexcept;

// Whether all of `text` is valid.
inline bool isValidUtf8(ByteView text) noexcept {
  return validUtf8Prefix(text) == text.size();
}

// Raises UtfException (with the index of the bad sequence) unless all of
// `text` is valid.
void checkUtf8(ByteView text);

} // namespace sorvel
