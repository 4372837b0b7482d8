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
//   SORVEL_SHIM_SHRINK_COPY=NAME  the same at the first copy_file_range() or
//                                 sendfile() from a descriptor on NAME: the
//                                 file is cut after its header and
//                                 directory were read, before a large
//                                 entry's data is copied.
//   SORVEL_SHIM_MALLOC_BELOW=N    malloc(), calloc() and realloc() of N bytes or
//                                 more fail with ENOMEM, as when memory has
//                                 run out (blocks from mmap are not touched).
// Unnamed files (O_TMPFILE) have no name to pick them by, and /proc shows
// them as "#INODE (deleted)" even once they have been linked; they are
// picked by their order:
//   SORVEL_SHIM_FAIL_CLOSE_UNNAMED=N  the Nth close() (counting from 1) of
//                                 a descriptor on an unnamed file releases
//                                 it but reports EIO.
// The calls a system may not offer, or may refuse for a pair of files, and
// reads that return less than asked:
//   SORVEL_SHIM_REFUSE_COPY_FILE_RANGE=ERROR[+N]
//   SORVEL_SHIM_REFUSE_SENDFILE=ERROR[+N]
//                                 the call fails with ERROR (ENOSYS,
//                                 EINVAL, EXDEV, EOPNOTSUPP or EIO) once N
//                                 calls of it (0 when not given) went
//                                 through;
//   SORVEL_SHIM_COPY_CAP=N        copy_file_range() and sendfile() move at
//                                 most N bytes a call;
//   SORVEL_SHIM_READ_CAP=N        read() and pread() read at most N bytes a
//                                 call, so every longer request comes back
//                                 short;
//   SORVEL_SHIM_THREADS=N         pthread_create() fails with EAGAIN once N
//                                 threads were started, as at a limit on
//                                 processes;
//   SORVEL_SHIM_NO_PROC=1         linkat() of a path under /proc/self/fd
//                                 fails with ENOENT, as without /proc.
//   SORVEL_SHIM_REPORT=PATH       each of these faults, when it is made,
//                                 appends a line to PATH naming the call
//                                 and the error, so that a test can tell
//                                 that the fallback it checks was reached.
//   SORVEL_SHIM_REMOVE_AT_EXCL=NAME  see open() below.
// Only the C library is used: this runs inside every call of the program.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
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

// The descriptor already cut, so that it is cut only once, also when worker
// threads copy from it at the same time.
std::atomic<int> shrunk{-1};

// The value of `variable` as a count, or -1 when it is not set.
long countFrom(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') {
    return -1;
  }
  return std::strtol(value, nullptr, 10);
}

// `size` limited by the cap in `variable`, if any.
size_t capped(size_t size, const char* variable) {
  const long cap = countFrom(variable);
  return cap > 0 && size > static_cast<size_t>(cap) ? static_cast<size_t>(cap) : size;
}

void report(const char* call, const char* error) {
  const char* path = std::getenv("SORVEL_SHIM_REPORT");
  if (path == nullptr || *path == '\0') {
    return;
  }
  // Straight to the kernel: neither this library's own wrappers nor a
  // sanitizer's see the report's descriptor. A sanitizer that saw it opened
  // but not closed would take the program's next file on that number for
  // the report's, and report a race between the two.
  const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                            0644);
  if (fd >= 0) {
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", call, error);
    (void)::syscall(SYS_write, fd, line, static_cast<size_t>(length));
    (void)::syscall(SYS_close, fd);
  }
}

// Whether `fd` is open on an unnamed file.
bool isUnnamed(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) {
    return false;
  }
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  static const char kDeleted[] = " (deleted)";
  const size_t suffix = sizeof kDeleted - 1;
  return slash != nullptr && slash[1] == '#' && static_cast<size_t>(length) > suffix &&
         std::strcmp(path + length - suffix, kDeleted) == 0;
}

std::atomic<long> unnamedCloses{0};

// Whether this close of `fd` is the one SORVEL_SHIM_FAIL_CLOSE_UNNAMED picks.
bool failsAsUnnamed(int fd) {
  const long chosen = countFrom("SORVEL_SHIM_FAIL_CLOSE_UNNAMED");
  if (chosen <= 0 || fd < 0 || !isUnnamed(fd)) {
    return false;
  }
  return unnamedCloses.fetch_add(1) + 1 == chosen;
}

// A refusal as SORVEL_SHIM_REFUSE_* give it: "ERROR" or "ERROR+N".
struct Refusal {
  const char* variable;
  const char* call;
  std::atomic<long> passed{0};
};

// The error to fail this call with, or 0 to let it through.
int refusalOf(Refusal& refusal) {
  const char* value = std::getenv(refusal.variable);
  if (value == nullptr || *value == '\0') {
    return 0;
  }
  static const struct {
    const char* name;
    int error;
  } kErrors[] = {{"ENOSYS", ENOSYS},
                 {"EINVAL", EINVAL},
                 {"EXDEV", EXDEV},
                 {"EOPNOTSUPP", EOPNOTSUPP},
                 {"EIO", EIO}};
  const char* plus = std::strchr(value, '+');
  const size_t nameLength =
      plus != nullptr ? static_cast<size_t>(plus - value) : std::strlen(value);
  const long allowed = plus != nullptr ? std::strtol(plus + 1, nullptr, 10) : 0;
  for (const auto& known : kErrors) {
    if (std::strlen(known.name) == nameLength && std::strncmp(known.name, value, nameLength) == 0) {
      if (refusal.passed.fetch_add(1) < allowed) {
        return 0;
      }
      report(refusal.call, known.name);
      return known.error;
    }
  }
  return 0;
}

Refusal copyFileRangeRefusal{"SORVEL_SHIM_REFUSE_COPY_FILE_RANGE", "copy_file_range"};
Refusal sendfileRefusal{"SORVEL_SHIM_REFUSE_SENDFILE", "sendfile"};
std::atomic<long> threadsStarted{0};

void changeIfChosen(int fd); // defined below, with the other changes

} // namespace

extern "C" int close(int fd) {
  static const auto realClose = next<int (*)(int)>("close");
  char path[4096];
  const bool fail = isChosen(fd, "SORVEL_SHIM_FAIL_CLOSE", path);
  const bool failUnnamed = failsAsUnnamed(fd);
  if (fd == shrunk.load()) {
    shrunk = -1;
  }
  const int result = realClose(fd);
  if (failUnnamed && result == 0) {
    report("close", "EIO");
  }
  if ((fail || failUnnamed) && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

// Cuts the file of `fd` once, before its first read (or copy).
void shrinkIfChosen(int fd, const char* variable = "SORVEL_SHIM_SHRINK_READ") {
  char path[4096];
  int before = shrunk.load();
  if (fd != before && isChosen(fd, variable, path) && shrunk.compare_exchange_strong(before, fd)) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      if (::truncate(path, st.st_size / 2) != 0) {
        // The file stays whole; the test that chose it then sees no shrink.
      }
    }
  }
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
  shrinkIfChosen(fd);
  changeIfChosen(fd);
  return realRead(fd, buffer, capped(size, "SORVEL_SHIM_READ_CAP"));
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  shrinkIfChosen(fd);
  changeIfChosen(fd);
  return realPread(fd, buffer, capped(size, "SORVEL_SHIM_READ_CAP"), offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  shrinkIfChosen(fd);
  changeIfChosen(fd);
  return realPread(fd, buffer, capped(size, "SORVEL_SHIM_READ_CAP"), offset);
}

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size,
                                   unsigned flags) {
  static const auto realCopy =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  if (const int error = refusalOf(copyFileRangeRefusal); error != 0) {
    errno = error;
    return -1;
  }
  return realCopy(in, inOffset, out, outOffset, capped(size, "SORVEL_SHIM_COPY_CAP"), flags);
}

extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  static const auto realSendfile = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  if (const int error = refusalOf(sendfileRefusal); error != 0) {
    errno = error;
    return -1;
  }
  return realSendfile(out, in, offset, capped(size, "SORVEL_SHIM_COPY_CAP"));
}

extern "C" ssize_t sendfile64(int out, int in, off_t* offset, size_t size) {
  static const auto realSendfile = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile64");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  if (const int error = refusalOf(sendfileRefusal); error != 0) {
    errno = error;
    return -1;
  }
  return realSendfile(out, in, offset, capped(size, "SORVEL_SHIM_COPY_CAP"));
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto realCreate =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  const long allowed = countFrom("SORVEL_SHIM_THREADS");
  if (allowed >= 0 && threadsStarted.fetch_add(1) >= allowed) {
    report("pthread_create", "EAGAIN");
    return EAGAIN;
  }
  return realCreate(thread, attributes, start, argument);
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                      int flags) {
  static const auto realLinkat = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  static const char kProcFd[] = "/proc/self/fd/";
  const long noProc = countFrom("SORVEL_SHIM_NO_PROC");
  if (noProc > 0 && std::strncmp(from, kProcFd, sizeof kProcFd - 1) == 0) {
    report("linkat", "ENOENT");
    errno = ENOENT;
    return -1;
  }
  return realLinkat(fromDirectory, from, toDirectory, to, flags);
}

// The C library's own allocator, under the names it exports for wrappers.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {

// Read once; nothing here allocates.
size_t mallocLimit() {
  static bool read = false;
  static size_t limit = SIZE_MAX;
  if (!read) {
    const char* value = std::getenv("SORVEL_SHIM_MALLOC_BELOW");
    if (value != nullptr && *value != '\0') {
      limit = static_cast<size_t>(std::strtoull(value, nullptr, 10));
    }
    read = true;
  }
  return limit;
}

} // namespace

extern "C" void* malloc(size_t size) {
  if (size >= mallocLimit()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total) || total >= mallocLimit()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
  if (size >= mallocLimit()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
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
//   SORVEL_SHIM_RAISE=SIGNAL,POINT,N  the signal (a number) is sent to the
//                                  process (as from outside: a thread that
//                                  holds it does not take it; the calling
//                                  thread does if it can) just before the Nth
//                                  call at POINT: "write" (a write() to a
//                                  descriptor above 2: data, not messages),
//                                  "rename" (renameat() or renameat2()) or
//                                  "create" (an openat() that creates a
//                                  name exclusively, O_CREAT | O_EXCL).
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
  static const char* request = std::getenv("SORVEL_SHIM_RAISE");
  static int calls = 0;
  if (request == nullptr) {
    return 0;
  }
  int signalNumber = 0;
  char chosen[16] = {};
  int count = 0;
  if (std::sscanf(request, "%d,%15[a-z],%d", &signalNumber, chosen, &count) != 3 ||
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
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && (flags & O_TMPFILE) != O_TMPFILE) {
    if (const int signalNumber = signalToRaise("create")) {
      (void)::kill(::getpid(), signalNumber);
    }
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
      (void)::kill(::getpid(), signalNumber);
    }
  }
  return realWrite(fd, buffer, size);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto realRenameat = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int signalNumber = signalToRaise("rename")) {
    (void)::kill(::getpid(), signalNumber);
  }
  return realRenameat(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned flags) noexcept {
  static const auto realRenameat2 =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (const int signalNumber = signalToRaise("rename")) {
    (void)::kill(::getpid(), signalNumber);
  }
  return realRenameat2(fromDir, from, toDir, to, flags);
}
