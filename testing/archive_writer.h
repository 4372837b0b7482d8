// Builds archive images in code for tests, benchmarks and the fuzz corpus.
// Test-only: the tool itself never writes archives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::test {

// The word-swapped form of `value`: b1 b0 b3 b2 of its little-endian bytes.
std::string encodeU32(std::uint32_t value);

class ArchiveWriter {
public:
  // An entry whose data follows the directory (after earlier entries' data).
  // The name is up to 13 bytes, padded with NULs; as in the format, record
  // byte 12 is also the size's bits 16 to 23, and the size is written last,
  // so for a name of 13 bytes the size decides that byte.
  ArchiveWriter& add(std::string_view name, std::string_view data);
  // A record with the given size and offset and no data of its own.
  ArchiveWriter& addRecord(std::string_view name, std::uint32_t size, std::uint32_t offset);
  // The entry count to write instead of the number of records.
  ArchiveWriter& count(std::uint16_t count);
  // Another 14-byte signature in place of the real one.
  ArchiveWriter& signature(std::string_view signature);

  // Offset that the next add() will give its data.
  std::uint32_t nextDataOffset() const;
  std::string build() const;

private:
  struct Record {
    std::string name;
    std::uint32_t size;
    std::uint32_t offset; // for placed records
    bool placed;          // data appended by build()
    std::string data;
  };
  std::vector<Record> records_;
  int count_ = -1;
  std::string signature_ = "FILPACver1.00A";
};

} // namespace sorvel::test
