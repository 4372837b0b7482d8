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

// An entry of a directory: its name, and whether it is a directory itself
// (after symbolic links).
struct Item {
  std::string name;
  bool directory = false;
};

// The entries of the directory at `path` in `directoryFd`, "." and ".."
// left out. False, with errno, where `path` is no directory that can be
// read; ENOTDIR for anything but a directory. O_DIRECTORY decides that in
// the lookup, before anything is opened, so no FIFO or device is ever
// opened here, and no FILE is stat'ed more than its own check does.
bool listDirectory(int directoryFd, const char* path, std::vector<Item>& items) {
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
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    Item item{std::string(name), entry->d_type == DT_DIR};
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Followed, as a FILE's links are.
      struct stat status {};
      item.directory = ::fstatat(::dirfd(stream.get()), entry->d_name, &status, 0) == 0 &&
                       S_ISDIR(status.st_mode);
    }
    items.push_back(std::move(item));
    errno = 0;
  }
  return errno == 0;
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
    std::vector<Item> items;
    if (!listDirectory(directoryFd, cString(operand), items)) {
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
              [](const Item& a, const Item& b) { return a.name < b.name; });
    std::string prefix(text);
    if (!prefix.ends_with('/')) {
      prefix += '/';
    }
    for (Item& item : items) {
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
