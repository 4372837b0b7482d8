#include "archive/archive_image.h"

#include "common/errors.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

ArchiveImage readWholeFile(std::string_view path) {
  checkUtf8(asBytes(path));
  const std::string cPath(path);

  // O_NONBLOCK keeps a FIFO without a writer from stopping the run: it opens
  // at once and, having no size, gives an empty image. Reads from regular
  // files ignore the flag.
  UniqueFd fd(::open(cPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    throw FileException(path, errno);
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) {
    throw FileException(path, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw FileException(path, EISDIR);
  }
  // The image length is 32 bits; a larger file is refused from its size,
  // before any memory is taken, and never truncated.
  if (static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::uint32_t>::max()) {
    throw FileException(path, EFBIG);
  }
  const auto size = static_cast<std::uint32_t>(status.st_size);
  // Only a hint: its result changes nothing.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  MemoryBlock block = MemoryBlock::allocate(size);
  // One request returns at most about 2 GiB on Linux, so read until the
  // whole size has arrived.
  std::uint32_t received = 0;
  while (received < size) {
    const ssize_t got = ::read(fd.get(), block.data() + received, size - received);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileException(path, errno);
    }
    if (got == 0) {
      // The file ended before the size it had when it was opened.
      throw FileException(path, ENODATA);
    }
    received += static_cast<std::uint32_t>(got);
  }
  if (const int error = fd.close(); error != 0) {
    throw FileException(path, error);
  }
  return ArchiveImage(std::move(block), size);
}

} // namespace sorvel
