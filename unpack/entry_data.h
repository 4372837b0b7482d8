// Where the extraction takes an entry's bytes from: the archive held in
// memory, or its file, read by offset.
#pragma once

#include "archive/archive_image.h"
#include "common/byte_view.h"
#include "system/kernel_copy.h"
#include "system/memory_block.h"

#include <cstdint>

namespace sorvel {

// The data of one archive, for one listing (it is not shared between
// threads). Small entries are written from a window of the archive read
// into memory ahead of them, so that a run of small entries costs one read
// for many of them; larger ones are copied from the archive file to the
// output file inside the kernel.
class EntryData {
public:
  // The whole archive in memory.
  explicit EntryData(ByteView archive) noexcept
      : memory_(archive), length_(static_cast<std::uint32_t>(archive.size())) {}
  explicit EntryData(const ArchiveImage& image) noexcept;
  // The same with a window of at most `window` bytes, for a second reader
  // of the same archive that writes only part of its small entries.
  EntryData(const ArchiveImage& image, std::uint32_t window) noexcept;
  EntryData(const EntryData&) = delete;
  EntryData& operator=(const EntryData&) = delete;

  std::uint32_t length() const noexcept { return length_; }

  // Writes the `size` bytes at `offset`, which lie inside the archive, to
  // `out`. Raises FileException with the archive's path when it cannot be
  // read (ENODATA when it ends before them: it shrank), and WriteException
  // when `out` does not take them.
  void copyTo(int out, std::uint32_t offset, std::uint32_t size);

  // True when the file with this device and inode is the archive's own file
  // and its data is read from there.
  bool isArchiveFile(const FileIdentity& file) const noexcept;

  // Takes into memory the data of the directory's entries from `index` on,
  // so that later copies of it no longer read the archive file: for when
  // that file is about to be overwritten.
  void retainFrom(std::uint16_t index);
  // True once retainFrom has been called.
  bool retaining() const noexcept { return retaining_; }

private:
  const ArchiveImage* image_ = nullptr; // null: all of it is in memory_
  ByteView memory_;
  std::uint32_t length_ = 0;
  KernelCopier copier_; // for the entries above the window's
  MemoryBlock window_;
  std::uint32_t windowLimit_ = UINT32_MAX;
  std::uint32_t windowOffset_ = 0;
  std::uint32_t windowLength_ = 0;
  std::uint32_t windowUses_ = 0;
  MemoryBlock retained_;
  std::uint32_t retainedOffset_ = 0;
  std::uint32_t retainedLength_ = 0;
  bool retaining_ = false;
};

// Writes the `size` bytes at `offset` of `image`, which lie inside it, to
// `out`, failing as EntryData::copyTo does. Safe to call from several
// threads at once on one image.
void copyEntryBytes(const ArchiveImage& image, int out, std::uint32_t offset, std::uint32_t size);

} // namespace sorvel
