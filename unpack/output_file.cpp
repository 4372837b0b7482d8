#include "unpack/output_file.h"

#include "common/errors.h"
#include "system/output_file.h"

#include <cerrno>

namespace sorvel {

ProtectedFiles ProtectedFiles::of(int first, int second) noexcept {
  ProtectedFiles result;
  for (const int fd : {first, second}) {
    FileStatus status;
    if (fd >= 0 && fileStatus(fd, status) == 0) {
      result.files_[result.count_++] = status.identity;
    }
  }
  return result;
}

bool ProtectedFiles::contains(const FileIdentity& file) const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    if (files_[i] == file) {
      return true;
    }
  }
  return false;
}

namespace {

// How often a name that vanishes between the two opens is tried again
// before it counts as not openable: only a concurrent remover gets it there
// at all.
constexpr int kAttempts = 8;

// Whether the existing file behind `file` may be written into.
bool mayOverwrite(const StandingFile& file, const ProtectedFiles& protectedFiles) {
  // A second link means the data would also appear under another name,
  // possibly outside the working directory. In a shared directory such as
  // /tmp another user may plant a file for us to fill; it would stay
  // theirs (userMayFill).
  return file.status.kind == FileStatus::Kind::kRegular && file.links == 1 &&
         !protectedFiles.contains(file.status.identity) && file.userMayFill;
}

} // namespace

UniqueFd openOutputFile(const char* fileName, ByteView nameBytes,
                        const ProtectedFiles& protectedFiles,
                        const std::function<void(const FileIdentity&)>& beforeEmptying) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The common case: nothing stands at the name.
    UniqueFd created;
    int error = createNewFile(fileName, created);
    if (error == 0) {
      return created;
    }
    if (error != EEXIST) {
      break;
    }
    // Something exists: open it without truncating and look at it first.
    UniqueFd existing;
    error = openStandingFile(fileName, existing);
    if (error != 0) {
      if (error == ENOENT) {
        continue; // removed in between: start again
      }
      break;
    }
    StandingFile standing;
    if (examineStandingFile(existing.get(), standing) != 0 ||
        !mayOverwrite(standing, protectedFiles)) {
      break;
    }
    if (beforeEmptying) {
      beforeEmptying(standing.status.identity);
    }
    if (truncateToEmpty(existing.get()) != 0) {
      break;
    }
    return existing;
  }
  throw OpenException(nameBytes);
}

} // namespace sorvel
