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
  // Each entry's name proper (the bytes before the first NUL, or all 13),
  // terminated, and its length.
  std::vector<std::array<char, sorvel::record::kNameSize + 1>> names;
  std::vector<std::uint8_t> nameLengths;
  std::vector<std::uint8_t> nameValid; // 1: extraction writes the name
  // The name index: an open-addressed table of entry index + 1 (0: free),
  // a power of two long and at most half full, probed linearly from the
  // name's hash. Of equal names it holds the later. One allocation for the
  // whole directory, where a node-based map would take one per entry.
  std::vector<std::uint32_t> slots;
  // How messages name the archive: the path as given (quoted as filpac
  // quotes names), or "archive".
  std::string label;

  std::string_view name(std::uint32_t index) const noexcept {
    return {names[index].data(), nameLengths[index]};
  }
  // The index of the entry the name finds (the later of equal ones), or -1.
  std::int64_t find(std::string_view wanted) const noexcept;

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
  // True when filpac_view gives the data in place: the caller's block, or a
  // pipe, which is always held whole. (A small file is held whole too, but
  // a view that works below some size and not above it would be a trap.)
  bool viewable() const noexcept {
    return source == Source::kMemory || (source == Source::kImage && image.streamed());
  }
};
