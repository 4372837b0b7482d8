#include "filpac/file_operands.h"

#include "common/errors.h"

#include "system/directory.h"

#include <algorithm>
#include <cerrno>

namespace filpac {
namespace {

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

// The entries of the directory at `path` in `directoryFd`, "." and ".."
// left out. False, with errno, where `path` is no directory that can be
// read; ENOTDIR for anything but a directory (system/directory.h).
bool readDirectory(int directoryFd, const char* path, std::vector<sorvel::DirectoryItem>& items) {
  if (const int errorCode = sorvel::listDirectory(directoryFd, path, items); errorCode != 0) {
    errno = errorCode;
    return false;
  }
  return true;
}

} // namespace

std::vector<std::string> expandFileOperands(int directoryFd, std::span<const std::string> operands,
                                            std::vector<OperandRefusal>& refusals) {
  std::vector<std::string> files;
  files.reserve(operands.size());
  for (const std::string& operand : operands) {
    std::vector<sorvel::DirectoryItem> items;
    if (!readDirectory(directoryFd, operand.c_str(), items)) {
      if (errno == ENOTDIR || errno == ENOENT || errno == ELOOP || errno == ENAMETOOLONG) {
        // No directory: the FILE's own check says what it is.
        files.push_back(operand);
      } else {
        refusals.push_back({operand, std::string(errorText(errno))});
      }
      continue;
    }
    // Byte order, as std::string compares (unsigned bytes), not the
    // locale's collation: the archive must not depend on the environment.
    std::sort(items.begin(), items.end(),
              [](const sorvel::DirectoryItem& a, const sorvel::DirectoryItem& b) {
                return a.name < b.name;
              });
    const std::string prefix = operand.ends_with('/') ? operand : operand + '/';
    for (sorvel::DirectoryItem& item : items) {
      std::string path = prefix + item.name;
      if (item.directory) {
        refusals.push_back(
            {std::move(path), "is a directory; an archive holds no folders, only files"});
      } else {
        files.push_back(std::move(path));
      }
    }
  }
  return files;
}

} // namespace filpac
