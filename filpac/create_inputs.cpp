#include "filpac/create_inputs.h"

#include "filpac/archive_builder.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>

namespace filpac {
namespace {

// How many descriptors the FILEs may keep open from their check to their
// copy, after raising the soft limit as far as the hard one allows; the
// rest are opened again for the copy.
std::size_t descriptorsToKeep(std::size_t files) {
  constexpr rlim_t kSpare = 64; // standard streams, directories, the archive
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  const rlim_t wanted = static_cast<rlim_t>(files) + kSpare;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    return files;
  }
  return limit.rlim_cur > kSpare ? std::min<std::size_t>(files, limit.rlim_cur - kSpare) : 0;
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
    if (S_ISREG(found.status.st_mode)) {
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
