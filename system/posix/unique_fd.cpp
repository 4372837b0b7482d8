/*
 * Closes and duplicates descriptors and carries the raw reads and writes, with errno values as
 * results. The positioned reads use pread(), which leaves the file offset alone, so threads can
 * share one descriptor.
 */
#include "system/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sorvel {

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  // The member is emptied before the close, so even a failed close is never repeated by reset().
  int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0) {
    return 0;
  }
  // After EINTR the descriptor is gone on Linux and nothing was reported
  // about the data; retrying could close a descriptor reused meanwhile.
  return errno == EINTR ? 0 : errno;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
  }
}

UniqueFd duplicateForReading(int fd) noexcept {
  return duplicateFd(fd);
}

UniqueFd duplicateFd(int fd) noexcept {
  // The duplicate shares offset and status flags with `fd`. On failure the result holds -1 and
  // errno tells why.
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

int writeAll(int fd, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A request that writes nothing would be retried forever.
      return written < 0 ? errno : EIO;
    }
    // A write may take only part: of 100 bytes with 60 written, the next round sends the last 40.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int writeParts(int fd, std::span<const std::string_view> parts) noexcept {
  constexpr std::size_t kMostParts = 8;
  iovec vector[kMostParts];
  const std::size_t count = parts.size() < kMostParts ? parts.size() : kMostParts;
  for (std::size_t i = 0; i < count; ++i) {
    vector[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
  }
  return ::writev(fd, vector, static_cast<int>(count)) < 0 ? errno : 0;
}

// Reads on until `size` bytes are there or the file ends. Success with `received` below `size`
// therefore means the end of the file; after an error it counts what had already arrived.
int readAllAt(int fd, void* data, std::size_t size, std::int64_t offset,
              std::size_t& received) noexcept {
  auto* bytes = static_cast<char*>(data);
  received = 0;
  while (received < size) {
    const ssize_t got = ::pread(fd, bytes + received, size - received,
                                static_cast<off_t>(offset) + static_cast<off_t>(received));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      break;
    }
    received += static_cast<std::size_t>(got);
  }
  return 0;
}

// Unlike readAllAt(), takes what one read gives, so a short count need not be the end.
int readOnceAt(int fd, void* data, std::size_t size, std::int64_t offset,
               std::size_t& received) noexcept {
  received = 0;
  ssize_t got;
  do {
    got = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return errno;
  }
  received = static_cast<std::size_t>(got);
  return 0;
}

} // namespace sorvel
