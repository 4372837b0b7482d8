/*
 * Wraps the POSIX directory calls so that a failure comes back as its errno value and success as
 * 0, with results left in reference parameters. A descriptor from openDirectory() can serve the
 * functions that take a directory: names then resolve against that open directory, even if its
 * path is renamed meanwhile. listDirectory() opens and closes a descriptor of its own, and unlike
 * the others it may throw, since it allocates the items.
 */
#include "system/directory.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

int openDirectory(const std::string& path, UniqueFd& directory) noexcept {
  directory = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.valid() ? 0 : errno;
}

int statusAt(int directory, const std::string& name, FileStatus& status) noexcept {
  struct stat st;
  // A link is described itself, not its target, so a dangling link succeeds too. On failure
  // `status` is left as it was.
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  using Kind = FileStatus::Kind;
  status.kind = S_ISREG(st.st_mode)                            ? Kind::kRegular
                : S_ISDIR(st.st_mode)                          ? Kind::kDirectory
                : S_ISLNK(st.st_mode)                          ? Kind::kLink
                : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? Kind::kStream
                                                               : Kind::kOther;
  status.size = status.kind == Kind::kRegular ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

int makeDirectory(const std::string& path) noexcept {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int renameAt(int directory, const std::string& from, const std::string& to, bool replace) noexcept {
  // RENAME_NOREPLACE makes the check and the rename one step: an existing `to` gives EEXIST, with
  // no gap in which another process could create it.
  const int renamed =
      replace ? ::renameat(directory, from.c_str(), directory, to.c_str())
              : ::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE);
  return renamed == 0 ? 0 : errno;
}

int linkAt(int directory, const std::string& from, const std::string& to) noexcept {
  // Without AT_SYMLINK_FOLLOW, a `from` that is a symbolic link gets the new name itself, not its
  // target.
  return ::linkat(directory, from.c_str(), directory, to.c_str(), 0) == 0 ? 0 : errno;
}

int removeAt(int directory, const std::string& name) noexcept {
  return removeAt(directory, name.c_str());
}

int removeAt(int directory, const char* name) noexcept {
  return ::unlinkat(directory, name, 0) == 0 ? 0 : errno;
}

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { (void)::closedir(directory); }
};

} // namespace

// O_DIRECTORY decides in the lookup, before anything is opened, that `path`
// is a directory.
int listDirectory(int directory, const char* path, std::vector<DirectoryItem>& items) {
  const int fd = ::openat(directory, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The stream owns the descriptor from here on, or it was never made.
  std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(fd));
  if (stream == nullptr) {
    const int errorCode = errno;
    (void)::close(fd);
    return errorCode;
  }
  // readdir() returns null both at the end and on an error, and only errno tells them apart. It
  // must therefore be 0 before each call, on every path round the loop.
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    DirectoryItem item{std::string(name), entry->d_type == DT_DIR};
    // Some file systems leave the type as DT_UNKNOWN, so these entries need a stat. If that fails,
    // as for a dangling link, the item is listed as no directory and the listing goes on.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Followed, as a FILE's links are.
      struct stat status {};
      item.directory = ::fstatat(::dirfd(stream.get()), entry->d_name, &status, 0) == 0 &&
                       S_ISDIR(status.st_mode);
    }
    items.push_back(std::move(item));
    errno = 0;
  }
  // 0 at the end of the directory, else the error of readdir(), with the entries read so far still
  // in `items`. The value is taken before the stream's destructor can change errno.
  return errno;
}

} // namespace sorvel
