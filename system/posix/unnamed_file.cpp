/*
 * Creates files that have no name until they are complete: openUnnamedFile() makes one and
 * linkUnnamedFile() names it. Where lacksUnnamedFiles() recognises the error, temporaryName() and
 * createExclusive() offer a named file instead.
 */
#include "system/unnamed_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace sorvel {

static_assert(kWorkingDirectory == AT_FDCWD);

UniqueFd openUnnamedFile(int dirFd) noexcept {
  return UniqueFd(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kCreatedFileMode));
}

bool lacksUnnamedFiles(int error) noexcept {
  // File systems without unnamed files say so in one of these ways.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int linkUnnamedFile(int fd, int dirFd, const char* name) noexcept {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // AT_SYMLINK_FOLLOW is needed to link the open file, not the /proc entry. An existing `name` is
  // not replaced but gives EEXIST.
  if (::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  // Without /proc, a privileged process can still link the descriptor.
  if (errno == ENOENT && ::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  return errno;
}

std::string temporaryName(const char* prefix) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  for (int i = 0; i < 10; ++i) {
    // The subtraction leaves out the terminating zero, so 36 characters can be drawn.
    name += kLetters[generator() % (sizeof kLetters - 1)];
  }
  return name;
}

int replaceWithUnnamedFile(int, int, const char*) noexcept {
  return ENOSYS;
}

// A name already taken fails with EEXIST, so a caller can try another.
UniqueFd createExclusive(int dirFd, const char* name) noexcept {
  return UniqueFd(::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kCreatedFileMode));
}

} // namespace sorvel
