#include "archive/archive_encoding.h"

#include "archive/archive_layout.h"

#include <algorithm>

namespace sorvel {
namespace {

void putU16(std::uint8_t* at, std::uint16_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The word-swapped form that decodeU32 reads: b0 b1 b2 b3 hold bits 16-23,
// 24-31, 0-7 and 8-15.
void putU32(std::uint8_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 16);
  at[1] = static_cast<std::uint8_t>(value >> 24);
  at[2] = static_cast<std::uint8_t>(value);
  at[3] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

void encodeHeader(std::uint8_t* at, std::size_t count) noexcept {
  putU16(at + header::kCountOffset, static_cast<std::uint16_t>(count));
  std::copy(header::kSignature.begin(), header::kSignature.end(), at + header::kSignatureOffset);
}

void encodeRecord(std::uint8_t* at, const EntryLayout& entry, std::uint32_t offset) noexcept {
  std::copy(entry.name.begin(), entry.name.end(), at + record::kNameOffset);
  // Written after the name: for a name of 13 bytes the rules made its
  // last byte equal to this byte of the size, for shorter ones the size
  // alone decides byte 12.
  putU32(at + record::kSizeOffset, static_cast<std::uint32_t>(entry.size));
  putU32(at + record::kDataOffsetOffset, offset);
}

std::vector<std::uint8_t> encodeDirectory(std::span<const EntryLayout> entries) {
  std::vector<std::uint8_t> bytes(directoryEnd(entries.size()));
  encodeHeader(bytes.data(), entries.size());
  auto offset = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t* base = bytes.data() + header::kSize;
  for (const EntryLayout& entry : entries) {
    encodeRecord(base, entry, offset);
    offset += static_cast<std::uint32_t>(entry.size);
    base += record::kSize;
  }
  return bytes;
}

} // namespace sorvel
