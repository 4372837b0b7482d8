#include "filpac/file_operands.h"

#include "common/errors.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace filpac {
namespace {

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { (void)::closedir(directory); }
};

// The names in the directory `path` of `directoryFd`, "." and ".." left
// out; false with errno when it cannot be read.
bool listNames(int directoryFd, const char* path, std::vector<std::string>& names) {
  const int fd = ::openat(directoryFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // The stream owns the descriptor from here on, or it was never made.
  std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(fd));
  if (stream == nullptr) {
    const int errorCode = errno;
    (void)::close(fd);
    errno = errorCode;
    return false;
  }
  errno = 0;
  while (const dirent* item = ::readdir(stream.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
    errno = 0;
  }
  return errno == 0;
}

} // namespace

std::vector<std::string> expandFileOperands(int directoryFd, std::span<const std::string> operands,
                                            std::vector<Refusal>& refusals) {
  std::vector<std::string> files;
  files.reserve(operands.size());
  for (const std::string& operand : operands) {
    struct stat status {};
    if (::fstatat(directoryFd, operand.c_str(), &status, 0) != 0 || !S_ISDIR(status.st_mode)) {
      files.push_back(operand);
      continue;
    }
    std::vector<std::string> names;
    if (!listNames(directoryFd, operand.c_str(), names)) {
      refusals.push_back({operand, std::string(errorText(errno))});
      continue;
    }
    // Byte order, as std::string compares (unsigned bytes), not the
    // locale's collation: the archive must not depend on the environment.
    std::sort(names.begin(), names.end());
    const std::string prefix = operand.ends_with('/') ? operand : operand + '/';
    for (const std::string& name : names) {
      std::string path = prefix + name;
      struct stat inner {};
      if (::fstatat(directoryFd, path.c_str(), &inner, 0) == 0 && S_ISDIR(inner.st_mode)) {
        refusals.push_back(
            {std::move(path), "is a directory; an archive holds no folders, only files"});
        continue;
      }
      files.push_back(std::move(path));
    }
  }
  return files;
}

} // namespace filpac
