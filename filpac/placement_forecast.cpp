#include "filpac/placement_forecast.h"

#include "system/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace filpac {
namespace {

// The kernel's order: a read-only mount refuses before permissions are
// looked at.
int writeRefusal(int dirFd, const char* path) {
  struct statvfs volume;
  if (::fstatvfs(dirFd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return EROFS;
  }
  return ::faccessat(dirFd, path, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Whether the process's effective capabilities hold CAP_FOWNER, which lets
// it replace any user's file in a sticky directory. There is no library
// call for one's own capabilities in the C library: capget(2) is asked
// directly.
bool mayOwnAnyFile() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return ::geteuid() == 0;
  }
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

} // namespace

int creationRefusal(int dirFd) {
  return writeRefusal(dirFd, ".");
}

int replacementRefusal(int dirFd, const std::string& name) {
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

MissingDirectory directoryCreationRefusal(const std::string& path) {
  // The same walk as the real run's: each prefix in turn, the first that is
  // missing is the first that is made.
  std::string parent = path.starts_with('/') ? "/" : ".";
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    struct stat status;
    if (::stat(prefix.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        return {std::move(prefix), errno};
      }
      const sorvel::UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parentFd.valid()) {
        return {std::move(prefix), errno};
      }
      return {std::move(prefix), creationRefusal(parentFd.get())};
    }
    if (slash == std::string::npos) {
      return {std::move(prefix), 0};
    }
    parent = std::move(prefix);
  }
}

} // namespace filpac
