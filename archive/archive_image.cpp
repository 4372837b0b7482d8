#include "archive/archive_image.h"

#include "archive/archive_layout.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "system/file_access.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace sorvel {
namespace {

// Files up to this size are read whole, in one request, like input that
// cannot be read by offset; larger ones keep only their header and
// directory in memory.
constexpr std::uint32_t kReadWholeUpTo = std::uint32_t{1} << 20;

// What a test set; never written by the tools.
test::ReadingSizes chosenSizes;

// Reads exactly `size` bytes at `offset`; a file that ends first raises
// ENODATA (it shrank after it was sized).
void readFully(int fd, std::string_view path, std::uint8_t* to, std::uint32_t size,
               std::uint32_t offset) {
  std::size_t received = 0;
  if (const int error = readAllAt(fd, to, size, std::int64_t{offset}, received); error != 0) {
    throw FileException(path, error);
  }
  if (received < size) {
    throw FileException(path, ENODATA);
  }
}

// How many bytes from the start of a file of `length` bytes must be held
// for the listing: the header, and for a FILPAC archive its directory up to
// the end of its last record (or of the file, when the directory runs past
// it). Every record the listing decodes lies inside them.
std::uint32_t heldLength(ByteView header, std::uint32_t length) {
  if (length < header::kSize || !checkSignature(header)) {
    return std::min(length, header::kSize);
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(length, directoryEnd(entryCount(header))));
}

// A pipe or a socket has no size: it is read until its end into a block
// that grows by doubling (the system moves the mapping, nothing is
// copied), up to the largest length an image can have.
ArchiveImage readStream(std::string_view path, int fd) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  MemoryBlock block = MemoryBlock::allocate(std::size_t{64} << 10);
  std::uint64_t received = 0;
  for (;;) {
    if (received == block.size()) {
      if (received > kLimit) {
        throw FileException(path, EFBIG);
      }
      // One byte past the limit tells a stream of exactly 4 GiB - 1 bytes
      // from a longer one.
      block.resize(static_cast<std::size_t>(std::min(received * 2, kLimit + 1)));
    }
    std::size_t got = 0;
    if (const int error = readSome(fd, block.data() + received, block.size() - received, got);
        error != 0) {
      throw FileException(path, error);
    }
    if (got == 0) {
      break;
    }
    received += got;
  }
  if (received > kLimit) {
    throw FileException(path, EFBIG);
  }
  return ArchiveImage(std::move(block), static_cast<std::uint32_t>(received), true);
}

// A large file: its header and directory are read, and it stays open for
// the data.
ArchiveImage openLargeFile(UniqueFd fd, const std::string& path, const FileStatus& status) {
  const auto size = static_cast<std::uint32_t>(status.size);
  std::uint8_t header[header::kSize];
  readFully(fd.get(), path, header, header::kSize, 0);
  const std::uint32_t held = heldLength(ByteView(header, header::kSize), size);
  MemoryBlock block = MemoryBlock::allocate(held);
  std::memcpy(block.data(), header, header::kSize);
  readFully(fd.get(), path, block.data() + header::kSize, held - header::kSize, header::kSize);
  // The file must still be as long as it was sized: its last byte is read.
  // A file that holds less than it reports, or that was cut since, fails
  // here as it would when read whole.
  std::uint8_t last;
  readFully(fd.get(), path, &last, 1, size - 1);
  return ArchiveImage(std::move(fd), path, status.identity, std::move(block), held, size);
}

} // namespace

void test::setReadingSizes(const ReadingSizes& sizes) {
  const bool anyWindowSize = sizes.windowEntry != 0 || sizes.window != 0 || sizes.firstWindow != 0;
  const bool windowHoldsItsReads = sizes.windowEntry != 0 && sizes.firstWindow != 0 &&
                                   sizes.window >= sizes.windowEntry &&
                                   sizes.window >= sizes.firstWindow;
  if ((sizes.readWholeUpTo != 0 && sizes.readWholeUpTo < header::kSize) ||
      (anyWindowSize && !windowHoldsItsReads)) {
    throw std::invalid_argument("reading sizes the readers cannot work with");
  }
  chosenSizes = sizes;
}

const test::ReadingSizes& readingSizes() noexcept {
  return chosenSizes;
}

namespace {

// What both loaders share once the file is open: it is sized, refused when
// it is a directory or 4 GiB or larger, and read whole or kept open for its
// data. `path` names it in messages. `waitForStreams` clears O_NONBLOCK for
// a pipe or a socket, which readWholeFile opened with it.
ArchiveImage readOpenedFile(UniqueFd fd, std::string_view path, bool waitForStreams) {
  const std::string cPath(path);
  FileStatus status;
  if (const int error = fileStatus(fd.get(), status); error != 0) {
    throw FileException(path, error);
  }
  if (status.kind == FileStatus::Kind::kDirectory) {
    throw FileException(path, EISDIR);
  }
  if (status.kind == FileStatus::Kind::kStream) {
    // The open did not wait for a writer. Reading may: without a writer a
    // FIFO is at its end at once (an empty image); with one, the reads wait
    // for its data until it closes.
    if (waitForStreams) {
      if (const int error = waitForData(fd.get()); error != 0) {
        throw FileException(path, error);
      }
    }
    ArchiveImage image = readStream(path, fd.get());
    if (const int error = fd.close(); error != 0) {
      throw FileException(path, error);
    }
    return image;
  }
  // The image length is 32 bits; a larger file is refused from its size,
  // before any memory is taken, and never truncated.
  if (status.size > std::numeric_limits<std::uint32_t>::max()) {
    throw FileException(path, EFBIG);
  }
  const auto size = static_cast<std::uint32_t>(status.size);
  adviseSequential(fd.get());
  if (status.kind == FileStatus::Kind::kRegular &&
      size > sizeOr(readingSizes().readWholeUpTo, kReadWholeUpTo)) {
    return openLargeFile(std::move(fd), cPath, status);
  }

  // A small file is read whole, in one request; a device has no size.
  MemoryBlock block = MemoryBlock::allocate(size);
  readFully(fd.get(), path, block.data(), size, 0);
  if (const int error = fd.close(); error != 0) {
    throw FileException(path, error);
  }
  return ArchiveImage(std::move(block), size);
}

} // namespace

ArchiveImage readWholeFile(std::string_view path, OthersMay others) {
  checkUtf8(asBytes(path));
  const std::string cPath(path);

  // The open of a FIFO without a writer does not stop the run. Devices
  // have no size and give an empty image, so /dev/zero is not read for ever.
  UniqueFd fd;
  if (const int error = openForReading(cPath, fd, others); error != 0) {
    throw FileException(path, error);
  }
  return readOpenedFile(std::move(fd), path, true);
}

ArchiveImage readOpenFile(UniqueFd fd, std::string_view name) {
  return readOpenedFile(std::move(fd), name, false);
}

} // namespace sorvel
