#include "system/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

int createNewFile(const char* name, UniqueFd& fd) noexcept {
  // O_EXCL never follows a symbolic link and never opens anything that
  // exists.
  fd = UniqueFd(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  return fd.valid() ? 0 : errno;
}

int openStandingFile(const char* name, UniqueFd& fd) noexcept {
  // O_NONBLOCK keeps a FIFO from waiting for a reader (without one the open
  // fails at once) and a device from waiting for its medium.
  fd = UniqueFd(::open(name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  return fd.valid() ? 0 : errno;
}

int examineStandingFile(int fd, StandingFile& file) noexcept {
  if (const int error = fileStatus(fd, file.status); error != 0) {
    return error;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    return errno;
  }
  file.links = status.st_nlink;
  // The user does not change during a run. The user's own file needs no
  // look at the directory.
  static const uid_t user = ::geteuid();
  if (status.st_uid == user) {
    file.userMayFill = true;
    return 0;
  }
  struct stat directory;
  if (::stat(".", &directory) != 0) {
    file.userMayFill = false;
    return 0;
  }
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  file.userMayFill = !shared || status.st_uid == directory.st_uid;
  return 0;
}

int truncateToEmpty(int fd) noexcept {
  return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

} // namespace sorvel
