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
// Only the C library is used: this runs inside every call of the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

// Cuts the file of `fd` once, before its first read (or copy).
void shrinkIfChosen(int fd, const char* variable = "SORVEL_SHIM_SHRINK_READ") {
  char path[4096];
  if (fd != shrunk && isChosen(fd, variable, path)) {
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

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset,
                                   size_t size, unsigned flags) {
  static const auto realCopy =
      next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("copy_file_range");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  return realCopy(in, inOffset, out, outOffset, size, flags);
}

extern "C" ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  static const auto realSendfile = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  return realSendfile(out, in, offset, size);
}

extern "C" ssize_t sendfile64(int out, int in, off_t* offset, size_t size) {
  static const auto realSendfile = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile64");
  shrinkIfChosen(in, "SORVEL_SHIM_SHRINK_COPY");
  return realSendfile(out, in, offset, size);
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
