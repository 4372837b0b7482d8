#include "system/write_access.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sorvel {
namespace {

// Whether the process's effective capabilities hold CAP_FOWNER, which lets
// it replace any user's file in a sticky directory. There is no library
// call for one's own capabilities in the C library: capget(2) is asked
// directly.
bool mayOwnAnyFile() noexcept {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return ::geteuid() == 0;
  }
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

} // namespace

// The kernel's order: a read-only mount refuses before permissions are
// looked at.
int creationRefusalIn(int dirFd) noexcept {
  struct statvfs volume;
  if (::fstatvfs(dirFd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return EROFS;
  }
  return ::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int mayWriteIn(int dirFd) noexcept {
  return mayWriteAt(dirFd, ".");
}

int mayWriteAt(int dirFd, const char* path) noexcept {
  return ::faccessat(dirFd, path, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int replacementRefusalAt(int dirFd, const std::string& name) noexcept {
  struct stat directory;
  struct stat file;
  if (::fstat(dirFd, &directory) != 0 || (directory.st_mode & S_ISVTX) == 0 ||
      ::fstatat(dirFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    return 0;
  }
  const uid_t user = ::geteuid();
  if (file.st_uid == user || directory.st_uid == user || mayOwnAnyFile()) {
    return 0;
  }
  return EPERM;
}

int pathStands(const std::string& path) noexcept {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
}

} // namespace sorvel
