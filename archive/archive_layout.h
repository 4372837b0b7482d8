// The archive format and the checked operations that read it.
//
// An archive starts with a 16-byte header:
//
//   offset 0, 2 bytes   entry count, unsigned 16-bit little-endian
//   offset 2, 14 bytes  the signature "FILPACver1.00A", no terminator
//
// followed by `count` directory records of 32 bytes, record i at
// 16 + 32 * i. Every offset in the format counts from the first byte of the
// file. Entry data may lie anywhere in the file; nothing orders it.
//
// Every access to archive bytes is range checked; a failed check raises
// ArrayBoundsError with that check's own site number.
#pragma once

#include "common/byte_view.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvel {

namespace header {
inline constexpr std::uint32_t kCountOffset = 0;
inline constexpr std::uint32_t kCountSize = 2;
inline constexpr std::uint32_t kSignatureOffset = 2;
inline constexpr std::string_view kSignature = "FILPACver1.00A";
inline constexpr std::uint32_t kSize = 16;
static_assert(kCountOffset + kCountSize == kSignatureOffset);
static_assert(kSignatureOffset + kSignature.size() == kSize);
} // namespace header

// One directory record. The name and the size overlap: record byte 12 is
// both the last of the 13 name bytes and the first byte of the size field
// (bits 16 to 23 of the size). Bytes 20 to 31 are never read, so the last
// record only has to be present up to its byte 19.
namespace record {
inline constexpr std::uint32_t kNameOffset = 0;
inline constexpr std::uint32_t kNameSize = 13;
inline constexpr std::uint32_t kSizeOffset = 12;
inline constexpr std::uint32_t kSizeSize = 4;
inline constexpr std::uint32_t kDataOffsetOffset = 16;
inline constexpr std::uint32_t kDataOffsetSize = 4;
inline constexpr std::uint32_t kUnusedOffset = 20;
inline constexpr std::uint32_t kUnusedSize = 12;
inline constexpr std::uint32_t kSize = 32;
static_assert(kNameOffset + kNameSize == kSizeOffset + 1, "name and size share one byte");
static_assert(kSizeOffset + kSizeSize == kDataOffsetOffset);
static_assert(kDataOffsetOffset + kDataOffsetSize == kUnusedOffset);
static_assert(kUnusedOffset + kUnusedSize == kSize, "the fields fill 32 bytes");
} // namespace record

// The end of a directory of `count` records, 16 + 32 * count, which is
// also where record `count` starts: the first byte past the last record,
// and where the data of an archive written in the usual layout begins.
// Never wraps for a count of up to 2^58 (every count a header holds).
constexpr std::uint64_t directoryEnd(std::uint64_t count) noexcept {
  return header::kSize + std::uint64_t{record::kSize} * count;
}

// One decoded directory record: a plain value that refers to nothing in the
// image.
struct DirectoryEntry {
  std::array<std::uint8_t, record::kNameSize> name{};
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// b0 + b1 * 256. Checks index 1, then index 0 (site 25).
std::uint16_t decodeU16(ByteView bytes);

// The word-swapped 32-bit form: two little-endian 16-bit words, the more
// significant first, so bytes b0 b1 b2 b3 hold
// b1 * 2^24 + b0 * 2^16 + b3 * 2^8 + b2. Checks the indexes 1, 0, 3, 2,
// each just before it is used (site 17).
std::uint32_t decodeU32(ByteView bytes);

// The decoders below take the whole archive as a byte view, from its first
// byte.

// True when bytes 2 to 15 are the signature, exactly. Site 37 when the
// archive is shorter than the header.
bool checkSignature(ByteView archive);

// The number of directory records. Only called after checkSignature.
std::uint16_t entryCount(ByteView archive);

// Decodes record `index`: the name (site 51), the size (site 53), the offset
// (site 54), in that order.
DirectoryEntry readEntry(ByteView archive, std::uint16_t index);

// True when `archive` holds record `index` as far as readEntry reads it (to
// its byte 19), so that readEntry cannot fail on it.
bool holdsRecord(ByteView archive, std::uint16_t index) noexcept;

// The directory records an archive's bytes hold, decoded one at a time
// when asked rather than copied out: a view that owns nothing, 16 bytes
// however long the directory, where a decoded copy of 65535 records takes
// 1.5 MiB beside the bytes it was decoded from. The records are those
// RecordCursor walks: the first `count` (the header's count), up to the
// first one `archive` is too short for. Every record it gives was checked
// to be held when the view was made, so its accessors check nothing and
// cannot fail; the bytes must stay in place and unchanged while the view
// (or a name it gave) is used.
class DirectoryRecords {
public:
  DirectoryRecords() noexcept = default;
  DirectoryRecords(ByteView archive, std::uint16_t count) noexcept
      : size_(heldRecords(archive, count)) {
    if (size_ != 0) {
      records_ = archive.data() + header::kSize;
    }
  }

  // The number of records.
  std::uint32_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Record `index` (below size()), decoded.
  DirectoryEntry operator[](std::uint32_t index) const noexcept {
    DirectoryEntry entry;
    const std::uint8_t* bytes = record(index);
    for (std::uint32_t i = 0; i < record::kNameSize; ++i) {
      entry.name[i] = bytes[record::kNameOffset + i];
    }
    entry.size = dataSize(index);
    entry.offset = dataOffset(index);
    return entry;
  }
  // Its 13 name bytes, where the archive holds them.
  const std::uint8_t* rawName(std::uint32_t index) const noexcept {
    return record(index) + record::kNameOffset;
  }
  // Its name proper: the name bytes before the first NUL, or all 13. A
  // view into the archive's bytes.
  std::string_view name(std::uint32_t index) const noexcept;
  std::uint32_t dataSize(std::uint32_t index) const noexcept {
    return swappedWords(record(index) + record::kSizeOffset);
  }
  std::uint32_t dataOffset(std::uint32_t index) const noexcept {
    return swappedWords(record(index) + record::kDataOffsetOffset);
  }

  // The number of the first `count` records that `archive` holds (see
  // holdsRecord).
  static std::uint32_t heldRecords(ByteView archive, std::uint16_t count) noexcept;

private:
  const std::uint8_t* record(std::uint32_t index) const noexcept {
    return records_ + std::size_t{record::kSize} * index;
  }
  // decodeU32 of four bytes known to be there.
  static std::uint32_t swappedWords(const std::uint8_t* b) noexcept {
    return std::uint32_t{b[1]} << 24 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[3]} << 8 |
           std::uint32_t{b[2]};
  }

  const std::uint8_t* records_ = nullptr;
  std::uint32_t size_ = 0;
};

} // namespace sorvel
