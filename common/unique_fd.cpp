#include "common/unique_fd.h"

#include <cerrno>
#include <unistd.h>

namespace sorvel {

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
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

} // namespace sorvel
