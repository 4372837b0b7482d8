// Test-only: a library preloaded into the sorvel executable to make the
// system calls that are hard to make fail on a healthy machine fail on
// purpose. Files are picked by the last part of their path, read from
// /proc/self/fd at the moment of the call:
//   SORVEL_SHIM_FAIL_CLOSE=NAME   close() of a descriptor on NAME releases
//                                 the descriptor but reports EIO, as a file
//                                 system that reports a failed write only
//                                 at close does;
//   SORVEL_SHIM_SHRINK_READ=NAME  the first read() or pread() of a descriptor on NAME
//                                 first cuts the file to half its size, so
//                                 that it ends before the size it had when
//                                 it was opened;
//   SORVEL_SHIM_REMOVE_AT_EXCL=NAME  see open() below.
// Only the C library is used: this runs inside every call of the program.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class Function> Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Whether `fd` is open on a file whose last path part is the value of the
// environment variable `variable`; `path` receives the file's path.
bool isChosen(int fd, const char* variable, char (&path)[4096]) {
  const char* chosen = std::getenv(variable);
  if (chosen == nullptr || *chosen == '\0' || fd < 0) {
    return false;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) {
    return false;
  }
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, chosen) == 0;
}

int shrunk = -1; // the descriptor already cut, so that it is cut only once

} // namespace

extern "C" int close(int fd) {
  static const auto realClose = next<int (*)(int)>("close");
  char path[4096];
  const bool fail = isChosen(fd, "SORVEL_SHIM_FAIL_CLOSE", path);
  if (fd == shrunk) {
    shrunk = -1;
  }
  const int result = realClose(fd);
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

// Cuts the file of `fd` once, before its first read.
void shrinkIfChosen(int fd) {
  char path[4096];
  if (fd != shrunk && isChosen(fd, "SORVEL_SHIM_SHRINK_READ", path)) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      (void)::truncate(path, st.st_size / 2);
    }
    shrunk = fd;
  }
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
  shrinkIfChosen(fd);
  return realRead(fd, buffer, size);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  shrinkIfChosen(fd);
  return realPread(fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  shrinkIfChosen(fd);
  return realPread(fd, buffer, size, offset);
}

// SORVEL_SHIM_REMOVE_AT_EXCL=NAME: the first open() with O_CREAT | O_EXCL of
// a path whose last part is NAME that fails because the file exists
// removes that file before returning the failure, as a concurrent remover
// would between that open and the next. Picked by the path given, as the
// failed open leaves no descriptor to look at.
namespace {

bool removedAtExcl = false;

int openAndMaybeRemove(int (*realOpen)(const char*, int, ...), const char* path, int flags,
                       mode_t mode) {
  const int fd = realOpen(path, flags, mode);
  if (fd >= 0 || errno != EEXIST || removedAtExcl ||
      (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) {
    return fd;
  }
  const char* chosen = std::getenv("SORVEL_SHIM_REMOVE_AT_EXCL");
  const char* slash = std::strrchr(path, '/');
  if (chosen != nullptr && *chosen != '\0' &&
      std::strcmp(slash != nullptr ? slash + 1 : path, chosen) == 0) {
    removedAtExcl = true;
    (void)::unlink(path);
    errno = EEXIST;
  }
  return fd;
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, unsigned int))
             : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openAndMaybeRemove(realOpen, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openAndMaybeRemove(realOpen, path, flags, mode);
}
