/*
 * Reads the fixed header fields and the directory records out of raw archive bytes. The free
 * decoders cut a field out with a range check and hand it to decodeU16 or decodeU32, which check
 * their indexes too, so short input raises ArrayBoundsError with the site passed down to the
 * failing check. DirectoryRecords instead settles in heldRecords how many records fit and reads
 * them later without checks. Both ways find a record through the same 16 + 32 * index arithmetic.
 */
#include "archive/archive_layout.h"

#include "common/errors.h"

#include <algorithm>
#include <cstring>

namespace sorvel {
namespace {

// The sub-range [lo, hi) of `bytes`, valid when hi <= length and lo <= hi.
ByteView subRange(ByteView bytes, std::uint32_t lo, std::uint32_t hi, unsigned site) {
  // The second test keeps hi - lo below from wrapping to a huge length.
  if (hi > bytes.size() || lo > hi) {
    throw ArrayBoundsError(site);
  }
  return bytes.subspan(lo, hi - lo);
}

// The bytes of one field of the record at `base`.
ByteView recordField(ByteView archive, std::uint32_t base, std::uint32_t offset, std::uint32_t size,
                     unsigned site) {
  // These sums are 32-bit, so the caller must keep `base` far enough below 2^32.
  return subRange(archive, base + offset, base + offset + size, site);
}

std::uint32_t byteAt(ByteView bytes, std::size_t index, unsigned site) {
  if (index >= bytes.size()) {
    throw ArrayBoundsError(site);
  }
  return bytes[index];
}

} // namespace

std::uint16_t decodeU16(ByteView bytes) {
  std::uint32_t b1 = byteAt(bytes, 1, site::kDecodeU16);
  std::uint32_t b0 = byteAt(bytes, 0, site::kDecodeU16);
  return static_cast<std::uint16_t>(b0 | b1 << 8);
}

std::uint32_t decodeU32(ByteView bytes) {
  std::uint32_t b1 = byteAt(bytes, 1, site::kDecodeU32);
  std::uint32_t b0 = byteAt(bytes, 0, site::kDecodeU32);
  std::uint32_t b3 = byteAt(bytes, 3, site::kDecodeU32);
  std::uint32_t b2 = byteAt(bytes, 2, site::kDecodeU32);
  // Bytes 34 12 78 56 give 0x12 << 24 | 0x34 << 16 | 0x56 << 8 | 0x78, which is 0x12345678.
  return b1 << 24 | b0 << 16 | b3 << 8 | b2;
}

bool checkSignature(ByteView archive) {
  ByteView header = subRange(archive, 0, header::kSize, site::kSignature);
  // The local `header` does not hide the namespace, because a name before :: is never looked up as
  // a variable.
  ByteView signature = header.subspan(header::kSignatureOffset);
  return std::equal(signature.begin(), signature.end(), header::kSignature.begin(),
                    header::kSignature.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

std::uint16_t entryCount(ByteView archive) {
  return decodeU16(archive);
}

DirectoryEntry readEntry(ByteView archive, std::uint16_t index) {
  // index < 2^16, so base stays below 2^22 and no bound below can wrap.
  const auto base = static_cast<std::uint32_t>(directoryEnd(index));
  DirectoryEntry entry;
  // The order of the three reads decides which site a short archive reports.
  ByteView name =
      recordField(archive, base, record::kNameOffset, record::kNameSize, site::kRecordName);
  std::copy(name.begin(), name.end(), entry.name.begin());
  entry.size = decodeU32(
      recordField(archive, base, record::kSizeOffset, record::kSizeSize, site::kRecordSize));
  entry.offset = decodeU32(recordField(archive, base, record::kDataOffsetOffset,
                                       record::kDataOffsetSize, site::kRecordOffset));
  return entry;
}

bool holdsRecord(ByteView archive, std::uint16_t index) noexcept {
  return directoryEnd(index) + record::kUnusedOffset <= archive.size();
}

std::string_view DirectoryRecords::name(std::uint32_t index) const noexcept {
  const auto* name = reinterpret_cast<const char*>(rawName(index));
  // The search stops at 13 bytes, so a name without a NUL does not run on into the rest of the
  // size field.
  const void* end = std::memchr(name, 0, record::kNameSize);
  return {name, end == nullptr ? std::size_t{record::kNameSize}
                               : static_cast<std::size_t>(static_cast<const char*>(end) - name)};
}

std::uint32_t DirectoryRecords::heldRecords(ByteView archive, std::uint16_t count) noexcept {
  // Record i is held when its first kUnusedOffset bytes are: when
  // directoryEnd(i) + kUnusedOffset <= archive.size().
  const std::uint64_t firstRecordNeeds = directoryEnd(0) + record::kUnusedOffset;
  // Returning here keeps the unsigned subtraction below from wrapping.
  if (archive.size() < firstRecordNeeds) {
    return 0;
  }
  // The first record needs 36 bytes and each further one 32 more: 68 bytes hold (68 - 36) / 32 + 1
  // = 2 records, 67 bytes hold 1.
  const std::uint64_t held = (archive.size() - firstRecordNeeds) / record::kSize + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(held, count));
}

} // namespace sorvel
