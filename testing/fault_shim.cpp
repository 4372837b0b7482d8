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
//                                 it was opened.
// Only the C library is used: this runs inside every call of the program.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

void changeIfChosen(int fd); // defined below, with the other changes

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
  changeIfChosen(fd);
  return realRead(fd, buffer, size);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  shrinkIfChosen(fd);
  changeIfChosen(fd);
  return realPread(fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  shrinkIfChosen(fd);
  changeIfChosen(fd);
  return realPread(fd, buffer, size, offset);
}

// Changes made at one chosen point, each at most once in a process:
//   SORVEL_SHIM_REWRITE_READ=NAME  the first read() or pread() of a
//                                  descriptor on NAME first rewrites the
//                                  file's first byte in place (same size,
//                                  new data, new times);
//   SORVEL_SHIM_GROW_READ=NAME     ... first appends one byte to it;
//   SORVEL_SHIM_FIFO_AFTER_STAT=NAME  right after a successful fstatat() of
//                                  a path whose last part is NAME, the file
//                                  there is replaced by a FIFO, as if
//                                  swapped in between a check and an open;
//   SORVEL_SHIM_REPLACE_AFTER_STAT=NAME  ... by a new regular file with the
//                                  same data (another inode);
//   SORVEL_SHIM_NO_TMPFILE=1       openat() with O_TMPFILE fails with
//                                  EOPNOTSUPP, as on file systems without
//                                  unnamed files (every time);
//   SORVEL_SHIM_RAISE=SIGNAL,POINT,N  the signal (a number) is raised in
//                                  the calling thread just before the Nth
//                                  call at POINT: "write" (a write() to a
//                                  descriptor above 2: data, not messages)
//                                  or "rename" (renameat() or renameat2()).
namespace {

int realOpenat(int dirFd, const char* path, int flags, mode_t mode) {
  static const auto realFunction = next<int (*)(int, const char*, int, ...)>("openat");
  return realFunction(dirFd, path, flags, mode);
}

// Rewrites or grows the file of `fd` once, before its first read. Its own
// calls go to the kernel directly, past the other hooks.
void changeIfChosen(int fd) {
  static bool rewritten = false;
  static bool grown = false;
  char path[4096];
  if (!rewritten && isChosen(fd, "SORVEL_SHIM_REWRITE_READ", path)) {
    rewritten = true;
    const int file = realOpenat(AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0);
    unsigned char first = 0;
    if (file >= 0 && ::syscall(SYS_pread64, file, &first, 1, 0) == 1) {
      first = static_cast<unsigned char>(~first);
      (void)::syscall(SYS_pwrite64, file, &first, 1, 0);
    }
    (void)::syscall(SYS_close, file);
  }
  if (!grown && isChosen(fd, "SORVEL_SHIM_GROW_READ", path)) {
    grown = true;
    const int file = realOpenat(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    (void)::syscall(SYS_write, file, "+", 1);
    (void)::syscall(SYS_close, file);
  }
}

// The signal to raise at the Nth call at `point`, or 0.
int signalToRaise(const char* point) {
  static const char* spec = std::getenv("SORVEL_SHIM_RAISE");
  static int calls = 0;
  if (spec == nullptr) {
    return 0;
  }
  int signalNumber = 0;
  char chosen[16] = {};
  int count = 0;
  if (std::sscanf(spec, "%d,%15[a-z],%d", &signalNumber, chosen, &count) != 3 ||
      std::strcmp(chosen, point) != 0) {
    return 0;
  }
  return ++calls == count ? signalNumber : 0;
}

} // namespace

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  const char* noTmpfile = std::getenv("SORVEL_SHIM_NO_TMPFILE");
  if ((flags & O_TMPFILE) == O_TMPFILE && noTmpfile != nullptr && *noTmpfile != '\0') {
    errno = EOPNOTSUPP;
    return -1;
  }
  return realOpenat(dirFd, path, flags, mode);
}

extern "C" int fstatat(int dirFd, const char* path, struct stat* status, int flags) noexcept {
  static const auto realFstatat = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  static bool swapped = false;
  const int result = realFstatat(dirFd, path, status, flags);
  const char* slash = std::strrchr(path, '/');
  const char* last = slash != nullptr ? slash + 1 : path;
  const auto chosen = [last](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' && std::strcmp(last, value) == 0;
  };
  if (result != 0 || swapped) {
    return result;
  }
  if (chosen("SORVEL_SHIM_FIFO_AFTER_STAT")) {
    swapped = true;
    if (::unlinkat(dirFd, path, 0) == 0) {
      (void)::mkfifoat(dirFd, path, 0644);
    }
  } else if (chosen("SORVEL_SHIM_REPLACE_AFTER_STAT")) {
    // A copy under a temporary name, renamed over the file.
    swapped = true;
    char copy[4096];
    std::snprintf(copy, sizeof copy, "%s.shim-copy", path);
    const int from = realOpenat(dirFd, path, O_RDONLY | O_CLOEXEC, 0);
    const int to = realOpenat(dirFd, copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    char buffer[65536];
    long got = 0;
    while (from >= 0 && to >= 0 && (got = ::syscall(SYS_read, from, buffer, sizeof buffer)) > 0) {
      (void)::syscall(SYS_write, to, buffer, got);
    }
    (void)::syscall(SYS_close, from);
    (void)::syscall(SYS_close, to);
    (void)::syscall(SYS_renameat, dirFd, copy, dirFd, path);
  }
  return result;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2) {
    if (const int signalNumber = signalToRaise("write")) {
      (void)::raise(signalNumber);
    }
  }
  return realWrite(fd, buffer, size);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto realRenameat = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int signalNumber = signalToRaise("rename")) {
    (void)::raise(signalNumber);
  }
  return realRenameat(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned flags) noexcept {
  static const auto realRenameat2 =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (const int signalNumber = signalToRaise("rename")) {
    (void)::raise(signalNumber);
  }
  return realRenameat2(fromDir, from, toDir, to, flags);
}
