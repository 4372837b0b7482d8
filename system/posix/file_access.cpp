/*
 * Opens files for reading, describes them and reads from them; functions returning int give 0 or
 * an errno value. statusFrom() and versionFrom() are the one translation of the kernel's stat, so
 * a version taken by descriptor and one taken by path can be compared field by field. The opens
 * set O_NONBLOCK, so waitForData() has to come before readSome() if an empty FIFO with a writer is
 * to be waited for instead of failing with EAGAIN.
 */
#include "system/file_access.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace sorvel {

int openForReading(const std::string& path, UniqueFd& fd, OthersMay) noexcept {
  // O_NONBLOCK keeps the open of a FIFO without a writer from stopping the
  // run; reads from regular files ignore it.
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd.valid() ? 0 : errno;
}

namespace {

void statusFrom(const struct stat& st, FileStatus& status) noexcept {
  using Kind = FileStatus::Kind;
  // There is no case for links: the callers use fstat() or a following fstatat(), which describe
  // the target.
  status.kind = S_ISREG(st.st_mode)                            ? Kind::kRegular
                : S_ISDIR(st.st_mode)                          ? Kind::kDirectory
                : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? Kind::kStream
                                                               : Kind::kOther;
  // Only a regular file's st_size counts its content, so the other kinds report 0.
  status.size = status.kind == Kind::kRegular ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

int fileStatus(int fd, FileStatus& status) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return errno;
  }
  statusFrom(st, status);
  return 0;
}

namespace {

FileTime timeFrom(const timespec& time) noexcept {
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

void versionFrom(const struct stat& st, FileVersion& version) noexcept {
  statusFrom(st, version.status);
  version.modified = timeFrom(st.st_mtim);
  // The change time also moves when only metadata changes, and programs cannot set it at will as
  // they can the modification time. It shows a rewrite whose modification time was put back.
  version.changed = timeFrom(st.st_ctim);
}

} // namespace

int openForReadingAt(int dirFd, const char* path, UniqueFd& fd, OthersMay) noexcept {
  fd = UniqueFd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  return fd.valid() ? 0 : errno;
}

int fileVersion(int fd, FileVersion& version) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return errno;
  }
  versionFrom(st, version);
  return 0;
}

int fileVersionAt(int dirFd, const char* path, FileVersion& version) noexcept {
  struct stat st;
  if (::fstatat(dirFd, path, &st, 0) != 0) {
    return errno;
  }
  versionFrom(st, version);
  return 0;
}

int openForReadingAlready(int fd, bool& readable) noexcept {
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) {
    return errno;
  }
  // The access mode is a field of two bits, not a set of flags, so it is masked before comparing.
  // O_RDWR passes as readable.
  readable = (mode & O_ACCMODE) != O_WRONLY;
  return 0;
}

int mayReadAt(int dirFd, const char* path) noexcept {
  // AT_EACCESS asks for the effective user and group, which an open would use; the default is the
  // real ones.
  return ::faccessat(dirFd, path, R_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int waitForData(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag belongs to the open file description, so duplicates of `fd` begin to block as well.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno;
  }
  return 0;
}

void adviseSequential(int fd) noexcept {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool onMemoryFileSystem(const char* path) noexcept {
  struct statfs fileSystem;
  return ::statfs(path, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

bool directoryInMemory(int dirFd) noexcept {
  struct statfs fileSystem;
  // AT_FDCWD is no real descriptor and fstatfs() would refuse it, so the working directory is
  // asked by name. A failed query counts as not in memory.
  return (dirFd == AT_FDCWD ? ::statfs(".", &fileSystem) : ::fstatfs(dirFd, &fileSystem)) == 0 &&
         fileSystem.f_type == TMPFS_MAGIC;
}

std::uint64_t openFileLimit() noexcept {
  struct rlimit files;
  // 0 means that no number can be given: the limit is unlimited or could not be read.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return files.rlim_cur;
}

bool raiseOpenFileLimit(std::uint64_t wanted, std::uint64_t& limit) noexcept {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
    return false;
  }
  const auto want = static_cast<rlim_t>(wanted);
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < want) {
    // Only the soft limit is raised, up to the hard one. With soft 1024, hard 4096 and 10000
    // wanted it becomes 4096; with 512 wanted it stays 1024, as the limit is never lowered.
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? want : std::min(want, files.rlim_max);
    // After a refusal `files` still holds the value asked for, so the limit in force is read again
    // before it is reported.
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
      (void)::getrlimit(RLIMIT_NOFILE, &files);
    }
  }
  limit = files.rlim_cur == RLIM_INFINITY ? 0 : files.rlim_cur;
  return true;
}

// Makes one successful read, which may give less than `size`. Success with `received` at 0 means
// the end of the input, provided `size` is not 0.
int readSome(int fd, void* data, std::size_t size, std::size_t& received) noexcept {
  received = 0;
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0) {
      received = static_cast<std::size_t>(got);
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

} // namespace sorvel
