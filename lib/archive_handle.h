// What an open archive of the C interface holds: where its bytes are, its
// decoded directory and the index of its names. Built once by the opening
// functions and never changed afterwards, so that any number of threads may
// read through one handle at once.
#pragma once

#include "archive/archive_image.h"
#include "archive/archive_layout.h"
#include "common/byte_view.h"
#include "filpac/filpac.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct filpac_archive {
  // Where the archive's bytes come from.
  enum class Source {
    kMemory,   // the caller's block (filpac_open_memory): `memory`
    kImage,    // a file opened by path or descriptor: `image` (held bytes and the file)
    kCallback, // the caller's read-at-offset function: `readAt`, `context`
  };
  Source source = Source::kMemory;
  sorvel::ByteView memory;
  sorvel::ArchiveImage image;
  filpac_read_at_fn readAt = nullptr;
  void* context = nullptr;
  // For kCallback: the header and the directory, as read through readAt.
  std::vector<std::uint8_t> held;

  std::uint32_t length = 0;
  bool truncated = false;          // opened with FILPAC_OPEN_PARTIAL, directory past the end
  std::uint16_t declaredCount = 0; // the count in the header
  std::vector<sorvel::DirectoryEntry> entries;
  // Each entry's name proper (the bytes before the first NUL), terminated.
  std::vector<std::array<char, sorvel::record::kNameSize + 1>> names;
  std::vector<std::uint8_t> nameValid; // 1: extraction writes the name
  // Name proper to index; of equal names the later one.
  std::unordered_map<std::string_view, std::uint32_t> byName;
  // How messages name the archive: the path as given, or "archive".
  std::string label;

  // The bytes held in memory: the whole archive, or at least its header and
  // directory (as far as the file reaches).
  sorvel::ByteView heldBytes() const noexcept {
    switch (source) {
    case Source::kMemory:
      return memory;
    case Source::kImage:
      return image.bytes();
    case Source::kCallback:
      return {held.data(), held.size()};
    }
    return {};
  }
  // True when every byte of the archive is in memory.
  bool wholeInMemory() const noexcept {
    return source == Source::kMemory || (source == Source::kImage && image.wholeInMemory());
  }
};
