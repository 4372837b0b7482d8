#include "filpac/file_placement.h"

#include "filpac/interrupts.h"
#include "system/directory.h"
#include "system/output_file.h"
#include "system/unnamed_file.h"

#include <cerrno>

namespace filpac {
namespace {

constexpr int kAttempts = 100;

std::string randomTemporaryName() {
  return sorvel::temporaryName(".filpac-");
}

} // namespace

TemporaryFile::~TemporaryFile() {
  removeNamed();
}

void TemporaryFile::removeNamed() noexcept {
  if (!temporaryName_.empty()) {
    // An abandoned file is closed first: Windows removes no name of a file
    // that is open without sharing, as the temporary is.
    file_.reset();
    const InterruptsHeld held;
    (void)sorvel::removeAt(dirFd_, temporaryName_);
    untrackName(slot_);
    slot_ = -1;
    temporaryName_.clear();
  }
}

int TemporaryFile::create(int dirFd, Kind kind) {
  dirFd_ = dirFd;
  if (kind == Kind::kUnnamedIfPossible) {
    file_ = sorvel::openUnnamedFile(dirFd);
    if (file_.valid()) {
      return 0;
    }
    // Any error but the file system's lack of unnamed files is the
    // directory's and is reported.
    if (!sorvel::lacksUnnamedFiles(errno)) {
      return errno;
    }
  }
  // The name lives while the data is written: an interrupt removes it
  // (filpac/interrupts.h). It is entered before it is created, with the
  // interrupts held, so that the handler never removes a name this process
  // did not create.
  const InterruptsHeld held;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = randomTemporaryName();
    slot_ = trackName(dirFd, name.c_str());
    if (slot_ < 0) {
      return EMFILE;
    }
    file_ = sorvel::createExclusive(dirFd, name.c_str());
    if (file_.valid()) {
      temporaryName_ = std::move(name);
      return 0;
    }
    const int error = errno;
    untrackName(slot_);
    slot_ = -1;
    if (error != EEXIST) {
      return error;
    }
  }
  return EEXIST;
}

void TemporaryFile::adopt(int dirFd, sorvel::UniqueFd unnamed) noexcept {
  dirFd_ = dirFd;
  file_ = std::move(unnamed);
}

// Links the unnamed file at `name`; never replaces anything there.
int TemporaryFile::linkUnnamed(const std::string& name) {
  return sorvel::linkUnnamedFile(file_.get(), dirFd_, name.c_str());
}

// Gives the unnamed file a temporary name, for a rename over the target.
int TemporaryFile::linkUnderTemporaryName() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = randomTemporaryName();
    const int error = linkUnnamed(name);
    if (error == 0) {
      temporaryName_ = std::move(name);
      return 0;
    }
    if (error != EEXIST) {
      return error;
    }
  }
  return EEXIST;
}

int TemporaryFile::renameNamed(const std::string& name, bool replace) {
  const int renamed = sorvel::renameAt(dirFd_, temporaryName_, name, replace);
  if (renamed == 0) {
    untrackName(slot_);
    slot_ = -1;
    temporaryName_.clear();
    return 0;
  }
  if (replace || (renamed != EINVAL && renamed != ENOSYS)) {
    return renamed;
  }
  // Without an exclusive rename, a hard link never replaces what stands at
  // the name; the temporary name is removed after it.
  return sorvel::linkAt(dirFd_, temporaryName_, name);
}

// A file that replaces another one keeps what the old one said about who
// may read it (system/output_file.h), set before the file has its name, so
// that it is never visible with other permissions. Returns whether
// anything stood at the name.
bool TemporaryFile::takePermissionsOf(const std::string& name) noexcept {
  return sorvel::takeAccessOf(dirFd_, name.c_str(), file_.get());
}

int TemporaryFile::commit(const std::string& name, bool replace, bool* replaced) {
  int error = 0;
  const bool stood = replace && takePermissionsOf(name);
  if (replaced != nullptr) {
    *replaced = stood;
  }
  if (temporaryName_.empty()) {
    // Unnamed: linking never replaces, so a replacement goes through a
    // temporary name and a rename. That name lives only inside this scope,
    // with the interrupts held: one that comes meanwhile ends the process
    // once the name is gone.
    //
    // Linking needs the descriptor, so the file has its name before it is
    // closed; a close that fails (a write-back error, a network file
    // system) means its data may not be stored, and the file must not keep
    // the name. A new name is removed again: the link made it an instant
    // before (linking never replaces), so only the close lies between the
    // two. Checking its device and inode first would cost a system call on
    // every file written, for a window that only someone who may already
    // remove names in this directory could use. A replacement is closed
    // under its temporary name, before it replaces the old file, which
    // stays when the close fails.
    if (!replace) {
      if ((error = linkUnnamed(name)) == 0 && (error = file_.close()) != 0) {
        (void)sorvel::removeAt(dirFd_, name);
      }
    } else {
      const InterruptsHeld held;
      if ((error = sorvel::replaceWithUnnamedFile(file_.get(), dirFd_, name.c_str())) != ENOSYS) {
        // Renamed over the target through the file itself (Windows): no
        // temporary name of this file in between, though the old file may
        // be moved aside for an instant when it is open. A close that
        // fails then finds the file already in place.
        if (const int closeError = file_.close(); error == 0) {
          error = closeError;
        }
      } else {
        if ((error = linkUnderTemporaryName()) == 0 && (error = file_.close()) == 0) {
          if ((error = sorvel::renameAt(dirFd_, temporaryName_, name, true)) == 0) {
            temporaryName_.clear();
          }
        }
        removeNamed();
      }
    }
  } else {
    // A named temporary is complete once closed; only then does it take the
    // name.
    if ((error = file_.close()) == 0) {
      const InterruptsHeld held;
      error = renameNamed(name, replace);
    }
  }
  removeNamed();
  if (const int closeError = file_.close(); error == 0 && closeError != 0) {
    error = closeError;
  }
  return error;
}

} // namespace filpac
