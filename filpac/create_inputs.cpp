#include "filpac/create_inputs.h"

#include "filpac/archive_builder.h"

#include "system/file_access.h"

#include <algorithm>

namespace filpac {
namespace {

// How many descriptors the FILEs may keep open from their check to their
// copy, after raising the soft limit as far as the hard one allows; the
// rest are opened again for the copy.
std::size_t descriptorsToKeep(std::size_t files) {
  constexpr std::uint64_t kSpare = 64; // standard streams, directories, the archive
  std::uint64_t limit = 0;
  if (!sorvel::raiseOpenFileLimit(std::uint64_t{files} + kSpare, limit)) {
    return 0;
  }
  if (limit == 0) {
    return files;
  }
  return limit > kSpare ? static_cast<std::size_t>(std::min<std::uint64_t>(files, limit - kSpare))
                        : 0;
}

} // namespace

std::vector<UnusableInput> inspectInputs(int directoryFd, std::span<const char* const> files,
                                         ArchiveBuilder& into) {
  std::vector<UnusableInput> unusable;
  const std::size_t keep = descriptorsToKeep(files.size());
  std::size_t textBytes = 0;
  for (const char* const path : files) {
    textBytes += std::string_view(path).size() + 1;
  }
  into.reserveText(textBytes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view path = files[i];
    FoundFile found = findFile(directoryFd, files[i], i < keep);
    FileStamp stamp;
    if (!found.unusable.empty()) {
      unusable.push_back({static_cast<std::uint32_t>(i), found.unusable});
    }
    if (found.status.status.kind == sorvel::FileStatus::Kind::kRegular) {
      // Its size counts towards the archive's even when it cannot be read.
      stamp = stampOf(found.status);
    }
    into.addFile(archiveNameOf(path), path, directoryFd, std::move(found.fd), stamp);
  }
  return unusable;
}

FileStamp stampOf(const InputFile& input) noexcept {
  FileStamp stamp;
  stamp.size = input.size;
  stamp.device = input.device;
  stamp.inode = input.inode;
  stamp.modified = input.modified;
  stamp.changed = input.changed;
  return stamp;
}

} // namespace filpac
