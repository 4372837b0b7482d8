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

Inspection inspectInputs(int directoryFd, std::span<const char* const> files) {
  Inspection inspection;
  std::vector<InputFile>& inputs = inspection.inputs;
  inputs.reserve(files.size());
  inspection.open.resize(files.size());
  const std::size_t keep = descriptorsToKeep(files.size());
  for (const char* const path : files) {
    InputFile input;
    input.path = path;
    input.name = archiveNameOf(input.path);
    FoundFile found = findFile(directoryFd, path, inputs.size() < keep);
    input.unusable = found.unusable;
    inspection.open[inputs.size()] = std::move(found.fd);
    if (found.status.status.kind == sorvel::FileStatus::Kind::kRegular) {
      const FileStamp stamp = stampOf(found.status);
      input.size = stamp.size;
      input.device = stamp.device;
      input.inode = stamp.inode;
      input.modified = stamp.modified;
      input.changed = stamp.changed;
    }
    inputs.push_back(input);
  }
  return inspection;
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
