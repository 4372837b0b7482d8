#include "common/standard_streams.h"

#include <cerrno>
#include <fcntl.h>

namespace sorvel {

bool occupyIfClosed(int fd) noexcept {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  // The lowest free descriptor is `fd`, as the lower ones are open by now.
  (void)::open("/dev/null", O_RDONLY);
  return true;
}

} // namespace sorvel
