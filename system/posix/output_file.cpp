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

bool takeAccessOf(int directory, const char* name, int fd) noexcept {
  struct stat old;
  if (::fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!S_ISREG(old.st_mode)) {
    return true;
  }
  // The common case, the user's own file, needs no change of owner. EPERM:
  // the owner stays the user; the group may still be one of theirs.
  static const uid_t user = ::geteuid();
  static const gid_t group = ::getegid();
  if ((old.st_uid != user || old.st_gid != group) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither: the file keeps the user's owner and group.
  }
  (void)::fchmod(fd, old.st_mode & 0777);
  return true;
}

int syncFile(int fd) noexcept {
  return ::fsync(fd) == 0 ? 0 : errno;
}

int syncDirectory(int fd) noexcept {
  return ::fsync(fd) == 0 ? 0 : errno;
}

void startWriteback(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

int truncateToEmpty(int fd) noexcept {
  return ::ftruncate(fd, 0) == 0 ? 0 : errno;
}

} // namespace sorvel
