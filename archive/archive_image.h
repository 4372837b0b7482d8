// An archive held in memory, and the reading of a file into one.
#pragma once

#include "common/byte_view.h"
#include "common/memory_block.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace sorvel {

// The whole contents of one file, in one read-only block of memory. It owns
// the block; it is moved, never copied.
class ArchiveImage {
public:
  ArchiveImage() noexcept = default;
  // Takes a block whose first `length` bytes hold the file.
  ArchiveImage(MemoryBlock block, std::uint32_t length) noexcept
      : block_(std::move(block)), length_(length) {}

  std::uint32_t length() const noexcept { return length_; }
  ByteView bytes() const noexcept { return {block_.data(), length_}; }

private:
  MemoryBlock block_;
  std::uint32_t length_ = 0;
};

// Reads the named file whole into one block of exactly its size; a pipe or a
// socket, which has no size, is read until its end (FileException with EFBIG
// once it passes 4 GiB - 1 bytes). The path is
// checked against the UTF-8 rule before the file system is touched
// (UtfException); a file that cannot be opened, sized, read in full or
// closed raises FileException, and one of 4 GiB or more does so with EFBIG
// before any memory is taken; no memory for the block raises
// OutOfMemoryException.
ArchiveImage readWholeFile(std::string_view path);

} // namespace sorvel
