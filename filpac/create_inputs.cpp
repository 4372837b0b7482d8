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
    if (S_ISREG(found.status.st_mode)) {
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
