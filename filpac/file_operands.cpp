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

const char* cString(const std::string& text) noexcept {
  return text.c_str();
}
const char* cString(const char* text) noexcept {
  return text;
}

// Passes each operand that stands for itself to `passOn`, each file found
// in a directory operand to `found`, in order, and adds what is refused to
// `refusals`.
template <typename Operand, typename PassOn, typename Found>
void expandOperands(int directoryFd, std::span<const Operand> operands,
                    std::vector<OperandRefusal>& refusals, PassOn passOn, Found found) {
  for (const Operand& operand : operands) {
    const std::string_view text = operand;
    std::vector<sorvel::DirectoryItem> items;
    if (!readDirectory(directoryFd, cString(operand), items)) {
      if (errno == ENOTDIR || errno == ENOENT || errno == ELOOP || errno == ENAMETOOLONG) {
        // No directory: the FILE's own check says what it is.
        passOn(operand);
      } else {
        refusals.push_back({std::string(text), std::string(errorText(errno))});
      }
      continue;
    }
    // Byte order, as std::string compares (unsigned bytes), not the
    // locale's collation: the archive must not depend on the environment.
    std::sort(items.begin(), items.end(),
              [](const sorvel::DirectoryItem& a, const sorvel::DirectoryItem& b) {
                return a.name < b.name;
              });
    std::string prefix(text);
    if (!prefix.ends_with('/')) {
      prefix += '/';
    }
    for (sorvel::DirectoryItem& item : items) {
      std::string path = prefix + item.name;
      if (item.directory) {
        refusals.push_back(
            {std::move(path), "is a directory; an archive holds no folders, only files"});
      } else {
        found(std::move(path));
      }
    }
  }
}

} // namespace

std::vector<std::string> expandFileOperands(int directoryFd, std::span<const std::string> operands,
                                            std::vector<OperandRefusal>& refusals) {
  std::vector<std::string> files;
  files.reserve(operands.size());
  expandOperands(
      directoryFd, operands, refusals,
      [&](const std::string& operand) { files.push_back(operand); },
      [&](std::string&& path) { files.push_back(std::move(path)); });
  return files;
}

std::vector<const char*> expandFileOperands(int directoryFd, std::span<const char* const> operands,
                                            PathStore& store,
                                            std::vector<OperandRefusal>& refusals) {
  std::vector<const char*> files;
  files.reserve(operands.size());
  expandOperands(
      directoryFd, operands, refusals, [&](const char* operand) { files.push_back(operand); },
      [&](std::string&& path) { files.push_back(store.add(path)); });
  return files;
}

} // namespace filpac
