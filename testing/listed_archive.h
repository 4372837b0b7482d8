// Archives for the whole-binary tests: built entry by entry together with
// the rows sorvel prints for them, entry data that differs from entry to
// entry, and the small archive filpac's tests share.
#pragma once

#include "archive/archive_layout.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::test {

// A table with no rows, as sorvel prints it for an archive without entries.
inline const std::string kEmptyTable = kTableTop + kBorderLine;

// `n` NUL bytes: the padding of a name in its 13 bytes.
inline std::string nuls(std::size_t n) {
  return std::string(n, '\0');
}

// Three entries with data and one without.
inline std::string sampleArchive() {
  return ArchiveWriter()
      .add("README.TXT", "read me\n")
      .add("DATA.BIN", std::string("\0\1\2\3", 4))
      .add("NOTES.TXT", "notes")
      .addRecord("EMPTY", 0, 0)
      .build();
}

// Bytes that differ from entry to entry and along each entry.
inline std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(seed * 37 + i * 31 + (i >> 11));
  }
  return bytes;
}

// An archive built entry by entry, with the rows sorvel prints for it.
struct ListedArchive {
  struct Entry {
    std::string name;
    std::uint32_t size;
    std::optional<std::uint32_t> offset; // none: the data follows the directory
  };
  ArchiveWriter writer;
  std::vector<Entry> entries;

  ListedArchive& add(const std::string& name, const std::string& data) {
    entries.push_back({name, static_cast<std::uint32_t>(data.size()), std::nullopt});
    writer.add(name, data);
    return *this;
  }
  ListedArchive& addRecord(const std::string& name, std::uint32_t size, std::uint32_t offset) {
    entries.push_back({name, size, offset});
    writer.addRecord(name, size, offset);
    return *this;
  }
  // The rows of the first `count` entries (all by default): each name's 12
  // bytes and the size's bits 16 to 23, which share record byte 12.
  std::string rows(std::size_t count = SIZE_MAX) const {
    std::uint32_t next = static_cast<std::uint32_t>(directoryEnd(entries.size()));
    std::string out;
    for (std::size_t i = 0; i < entries.size() && i < count; ++i) {
      const Entry& entry = entries[i];
      std::uint32_t offset = next;
      if (entry.offset) {
        offset = *entry.offset;
      } else {
        next += entry.size;
      }
      std::string name = entry.name;
      name.resize(12, '\0');
      name.push_back(static_cast<char>((entry.size >> 16) & 0xFF));
      char numbers[48];
      std::snprintf(numbers, sizeof numbers, "| 0x%06x | %5u | ", offset, entry.size);
      out += numbers + name + " |\n";
    }
    return out;
  }
};

} // namespace sorvel::test
