/*
 * Collects records in memory and serialises them on demand: a 16-byte header, one 32-byte record
 * per entry, then the data blocks in insertion order. Offsets of placed entries are worked out
 * only in build(), because each added record lengthens the directory and moves all the data.
 */
#include "testing/archive_writer.h"
#include "archive/archive_layout.h"

#include <stdexcept>

namespace sorvel::test {

std::string encodeU32(std::uint32_t value) {
  // For example, 0x01020304 becomes the bytes 02 01 04 03.
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>(value >> 16 & 0xFF);
  bytes[1] = static_cast<char>(value >> 24 & 0xFF);
  bytes[2] = static_cast<char>(value & 0xFF);
  bytes[3] = static_cast<char>(value >> 8 & 0xFF);
  return bytes;
}

ArchiveWriter& ArchiveWriter::add(std::string_view name, std::string_view data) {
  records_.push_back(
      {std::string(name), static_cast<std::uint32_t>(data.size()), 0, true, std::string(data)});
  return *this;
}

ArchiveWriter& ArchiveWriter::addRecord(std::string_view name, std::uint32_t size,
                                        std::uint32_t offset) {
  records_.push_back({std::string(name), size, offset, false, {}});
  return *this;
}

ArchiveWriter& ArchiveWriter::count(std::uint16_t value) {
  count_ = value;
  return *this;
}

ArchiveWriter& ArchiveWriter::signature(std::string_view value) {
  if (value.size() != 14) {
    throw std::invalid_argument("a signature is 14 bytes");
  }
  signature_ = value;
  return *this;
}

std::uint32_t ArchiveWriter::nextDataOffset() const {
  // Holds only until another record is added, even one without data.
  std::size_t offset = directoryEnd(records_.size());
  for (const Record& record : records_) {
    offset += record.data.size();
  }
  return static_cast<std::uint32_t>(offset);
}

std::string ArchiveWriter::build() const {
  // Zero is a valid override, as only a negative count_ means the number of records; the override
  // changes the header alone, not the records written.
  const auto count = count_ >= 0 ? static_cast<std::uint16_t>(count_)
                                 : static_cast<std::uint16_t>(records_.size());
  std::string image;
  image.push_back(static_cast<char>(count & 0xFF));
  image.push_back(static_cast<char>(count >> 8));
  image += signature_;

  std::size_t dataOffset = directoryEnd(records_.size());
  for (const Record& record : records_) {
    if (record.name.size() > 13) {
      throw std::invalid_argument("a name is at most 13 bytes");
    }
    std::string bytes(32, '\0');
    bytes.replace(0, record.name.size(), record.name);
    // An unplaced record keeps its given offset, and its empty data leaves the running offset
    // unchanged.
    const std::uint32_t offset =
        record.placed ? static_cast<std::uint32_t>(dataOffset) : record.offset;
    bytes.replace(12, 4, encodeU32(record.size));
    bytes.replace(16, 4, encodeU32(offset));
    image += bytes;
    dataOffset += record.data.size();
  }
  // Must follow the same order as the loop above, which assigned the offsets.
  for (const Record& record : records_) {
    image += record.data;
  }
  return image;
}

} // namespace sorvel::test
