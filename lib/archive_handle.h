// What an open archive of the C interface holds: where its bytes are, a
// view of its directory in them and the index of its names. Built once by
// the opening functions and never changed afterwards, so that any number of
// threads may read through one handle at once.
#pragma once

#include "archive/archive_image.h"
#include "archive/archive_layout.h"
#include "common/byte_view.h"
#include "filpac/filpac.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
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
  // The records, decoded from the held bytes each time one is asked for
  // (a few loads and shifts), so that no decoded copy of the directory is
  // held beside its bytes: 24 bytes an entry, 1.5 MiB for 65535.
  sorvel::DirectoryRecords entries;
  // Each entry's name proper is the bytes of its record's name before the
  // first NUL, or all 13. A shorter one is read where the held bytes have
  // it, already NUL terminated; only the names of all 13 bytes are copied, NUL
  // terminated, into `longNames`, in entry order. `longBits` marks their
  // entries (one bit each, 64 to a word) and `longBefore` counts the marks
  // in the words before each, so that an entry finds its copy in constant
  // time. All three stay empty when no name fills its record.
  std::vector<std::array<char, sorvel::record::kNameSize + 1>> longNames;
  std::vector<std::uint64_t> longBits;
  std::vector<std::uint16_t> longBefore;
  // The name index: an open-addressed table, probed linearly from the slot
  // the name's hash picks, and at most two thirds full (its length need not
  // be a power of two: the hash is scaled to it). A slot holds 16 bits of
  // the hash (so that a probe passes other names without reading them)
  // above entry index + 1 (0: free). Of equal names it holds the later. One
  // allocation for the whole directory, 6 bytes an entry, where a
  // node-based map would take one per entry. It is built by the first
  // find, once whichever thread asks first: extracting or listing every
  // entry never looks a name up, and spares the memory and the time.
  mutable std::vector<std::uint32_t> slots;
  mutable std::once_flag indexBuilt;
  // How messages name the archive: the path as given (quoted as filpac
  // quotes names), or "archive".
  std::string label;

  // The length of entry `index`'s name proper.
  std::size_t nameLength(std::uint32_t index) const noexcept { return entries.name(index).size(); }
  // The name proper, NUL terminated.
  // `size` is its length (nameLength).
  const char* nameData(std::uint32_t index, std::size_t size) const noexcept {
    if (size < sorvel::record::kNameSize) {
      return reinterpret_cast<const char*>(entries.rawName(index));
    }
    const std::uint64_t below = (std::uint64_t{1} << (index % 64)) - 1;
    return longNames[longBefore[index / 64] +
                     static_cast<std::size_t>(std::popcount(longBits[index / 64] & below))]
        .data();
  }
  std::string_view name(std::uint32_t index) const noexcept {
    const std::size_t size = nameLength(index);
    return {nameData(index, size), size};
  }
  // The index of the entry the name finds (the later of equal ones), or -1.
  // Raises std::bad_alloc when the index cannot be built.
  std::int64_t find(std::string_view wanted) const;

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
