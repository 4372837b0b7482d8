#include "app/command_driver.h"

#include "common/errors.h"
#include "common/memory_block.h"
#include "common/unique_fd.h"
#include "listing/directory_listing.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sorvel {
namespace {

// The line that reports a path's failure: "catch " and the message.
constexpr LineFormat kCatchFormat{"catch %s"};

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One unbuffered write of the whole line, so that it arrives in one piece.
void reportError(int errorFd, std::string_view text) noexcept {
  constexpr std::string_view prefix = "Error: ";
  iovec parts[3] = {
      {const_cast<char*>(prefix.data()), prefix.size()},
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>("\n"), 1},
  };
  // Nothing can be done when standard error itself fails.
  (void)::writev(errorFd, parts, 3);
}

void processPath(std::string_view path, OutputStream& out) {
  const ArchiveImage image = readWholeFile(path);
  listArchive(image, out);
}

} // namespace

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

int runCommand(std::span<const std::string_view> arguments, OutputStream& out, int errorFd) {
  int status = 0;
  try {
    if (arguments.empty()) {
      throw ArrayBoundsError(site::kArgumentList);
    }
    for (const std::string_view path : arguments.subspan(1)) {
      try {
        processPath(path, out);
      } catch (const Exception& error) {
        writeLine(out, kCatchFormat, std::string_view(error.msg()));
      }
    }
  } catch (const Exception& error) {
    reportError(errorFd, error.text());
    status = 1;
  } catch (const std::bad_alloc&) {
    reportError(errorFd, "Out of memory");
    status = 1;
  } catch (const std::exception& error) {
    reportError(errorFd, error.what());
    status = 1;
  }
  out.flush();
  if (status == 0 && out.error() != 0) {
    reportError(errorFd, systemErrorText(out.error()));
    status = 1;
  }
  return status;
}

} // namespace sorvel
