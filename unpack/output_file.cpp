#include "unpack/output_file.h"

#include "common/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

ProtectedFiles ProtectedFiles::of(int first, int second) noexcept {
  ProtectedFiles result;
  for (const int fd : {first, second}) {
    struct stat status;
    if (::fstat(fd, &status) == 0) {
      result.files_[result.count_++] = {status.st_dev, status.st_ino};
    }
  }
  return result;
}

bool ProtectedFiles::contains(const struct stat& file) const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    if (files_[i].device == file.st_dev && files_[i].inode == file.st_ino) {
      return true;
    }
  }
  return false;
}

namespace {

// How often a name that vanishes between the two opens is tried again
// before it counts as not openable: only a concurrent remover gets it there
// at all.
constexpr int kAttempts = 8;

// Whether the existing file behind `file` may be written into.
bool mayOverwrite(const struct stat& file, const ProtectedFiles& protectedFiles) {
  // A second link means the data would also appear under another name,
  // possibly outside the working directory.
  if (!S_ISREG(file.st_mode) || file.st_nlink != 1 || protectedFiles.contains(file)) {
    return false;
  }
  // In a shared directory such as /tmp another user may plant a file for
  // us to fill; it would stay theirs. The same rule as the kernel's
  // protected_regular: only the user's own files or the directory owner's.
  // The user's own file needs no look at the directory. The user does not
  // change during a run.
  static const uid_t user = ::geteuid();
  if (file.st_uid == user) {
    return true;
  }
  struct stat directory;
  if (::stat(".", &directory) != 0) {
    return false;
  }
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || file.st_uid == directory.st_uid;
}

} // namespace

UniqueFd openOutputFile(const char* fileName, ByteView nameBytes,
                        const ProtectedFiles& protectedFiles,
                        const std::function<void(const struct stat&)>& beforeEmptying) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The common case: nothing stands at the name. O_EXCL never follows a
    // symbolic link and never opens anything that exists.
    UniqueFd created(::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (created.valid()) {
      return created;
    }
    if (errno != EEXIST) {
      break;
    }
    // Something exists: open it without truncating and look at it first.
    // O_NONBLOCK keeps a FIFO from waiting for a reader (without one the
    // open fails at once) and a device from waiting for its medium;
    // O_NOFOLLOW refuses a symbolic link, O_NOCTTY a terminal's control.
    UniqueFd existing(::open(fileName, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!existing.valid()) {
      if (errno == ENOENT) {
        continue; // removed in between: start again
      }
      break;
    }
    struct stat status;
    if (::fstat(existing.get(), &status) != 0 || !mayOverwrite(status, protectedFiles)) {
      break;
    }
    if (beforeEmptying) {
      beforeEmptying(status);
    }
    if (::ftruncate(existing.get(), 0) != 0) {
      break;
    }
    return existing;
  }
  throw OpenException(nameBytes);
}

} // namespace sorvel
