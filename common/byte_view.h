// A read-only view of bytes: what every decoder and checker takes, so that
// none of them depends on who owns the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sorvel {

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for the checks that work on bytes.
inline ByteView asBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The same bytes seen as characters, for writing them out.
inline std::string_view asChars(ByteView bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace sorvel
