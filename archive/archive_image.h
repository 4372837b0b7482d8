// An archive held in memory as far as it needs to be, and the opening of a
// file as one.
#pragma once

#include "common/byte_view.h"
#include "system/file_access.h"
#include "system/memory_block.h"
#include "system/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace sorvel {

// One archive file. Its header and directory are always held in memory, so
// the decoders read every record from there exactly as from the whole file
// (the held bytes reach at least to the end of the last record, or to the
// end of the file when the directory runs past it). The entries' data stays
// in the file and is read from it on demand, by offset; input that cannot be
// read by offset (a pipe) is held whole instead. It is moved, never copied.
class ArchiveImage {
public:
  ArchiveImage() noexcept = default;
  // The whole archive in memory: `block`'s first `length` bytes;
  // `streamed` when it was read from a pipe or a socket.
  ArchiveImage(MemoryBlock block, std::uint32_t length, bool streamed = false) noexcept
      : block_(std::move(block)), held_(length), length_(length), streamed_(streamed) {}
  // An archive in the open file `file`, `length` bytes long, whose first
  // `held` bytes are in `block`.
  ArchiveImage(UniqueFd file, std::string path, FileIdentity identity, MemoryBlock block,
               std::uint32_t held, std::uint32_t length) noexcept
      : block_(std::move(block)), file_(std::move(file)), path_(std::move(path)),
        identity_(identity), held_(held), length_(length) {}

  // The length of the whole archive.
  std::uint32_t length() const noexcept { return length_; }
  // The bytes held in memory: all of them, or the header and directory.
  ByteView bytes() const noexcept { return {block_.data(), held_}; }
  bool wholeInMemory() const noexcept { return held_ == length_; }
  // True when it was read from a pipe or a socket, which is always held
  // whole whatever its length (a file is held whole only when small).
  bool streamed() const noexcept { return streamed_; }

  // The open archive file (for data not in memory) and its path, for the
  // message when reading it fails.
  int file() const noexcept { return file_.get(); }
  const std::string& path() const noexcept { return path_; }
  // True when the archive was read from the file with this identity (on
  // Linux its device and inode).
  bool isFile(FileIdentity identity) const noexcept {
    return file_.valid() && identity == identity_;
  }
  bool isFile(std::uint64_t device, std::uint64_t inode) const noexcept {
    return isFile(FileIdentity{device, inode});
  }

private:
  MemoryBlock block_;
  UniqueFd file_;
  std::string path_;
  FileIdentity identity_;
  std::uint32_t held_ = 0;
  std::uint32_t length_ = 0;
  bool streamed_ = false;
};

namespace test {

// The sizes at which reading an archive and writing its entries change
// their way, lowered by tests and the fuzz targets so that an archive of a
// few kilobytes takes the paths of a large one. Zero keeps the built-in
// size, which is explained and measured where it is used. The tools never
// set them, and nothing on their command line or in their environment
// reaches them.
struct ReadingSizes {
  std::uint32_t readWholeUpTo = 0;      // files up to this size are read whole
  std::uint32_t windowEntry = 0;        // entries up to this size go through the window
  std::uint32_t window = 0;             // the window's size
  std::uint32_t firstWindow = 0;        // the least a window reads for scattered data
  std::uint32_t copyBuffer = 0;         // the buffer of the copy through memory
  std::uint32_t stagedFrom = 0;         // entries of this size and more are staged
  std::uint32_t stagedFromInMemory = 0; // the same on a memory file system
};

// Sets the sizes (all zero: the built-in ones again). Only while no archive
// is being read or written: the values are read without a lock. Sizes that
// would break what the readers rely on raise std::invalid_argument: a file
// read by offset is longer than a header (16 bytes), and the window's three
// sizes are set together, the window holding every entry written through it
// and its first read.
void setReadingSizes(const ReadingSizes& sizes);

} // namespace test

// The sizes a test set, zero where it set none.
const test::ReadingSizes& readingSizes() noexcept;

// `chosen` when a test set it, else `builtIn`.
constexpr std::uint32_t sizeOr(std::uint32_t chosen, std::uint32_t builtIn) noexcept {
  return chosen != 0 ? chosen : builtIn;
}

// Opens the named file as an archive. A file of up to 1 MiB is read whole,
// in one block, and so is a pipe or a socket, which has no size and cannot
// be read by offset: until its end (FileException with EFBIG once it passes
// 4 GiB - 1 bytes). A larger file keeps its header and, for a FILPAC
// archive, its directory in memory and stays open for the data. Devices have
// no size and give an empty image. The path is checked against the UTF-8
// rule before the file system is touched (UtfException); a file that cannot
// be opened, sized, read or closed raises FileException, one of 4 GiB or
// more does so with EFBIG before anything is read, and one that ends before
// its size with ENODATA; no memory raises OutOfMemoryException. `others`
// is what other openers may do while the file is open (system/file_access.h).
ArchiveImage readWholeFile(std::string_view path, OthersMay others = OthersMay::kRead);

// The same for a file already open as `fd`, which the image takes over; it
// is read by offset from its offset 0 (a pipe or a socket from where it
// stands, to its end, with the descriptor's flags as they are). `name`
// names it in messages and is not checked. Raises as readWholeFile does.
ArchiveImage readOpenFile(UniqueFd fd, std::string_view name);

} // namespace sorvel
