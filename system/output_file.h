// Creating the file an entry is written to, and opening what already stands
// at its name, without ever following a link or waiting on a device. The
// decision whether a standing file may be written into is the caller's:
// these give it what it needs (system/file_access.h for the kinds).
#pragma once

#include "system/file_access.h"
#include "system/unique_fd.h"

#include <cstdint>

namespace sorvel {

// What stands at an output file's name, as opened by openStandingFile.
struct StandingFile {
  FileStatus status;
  std::uint64_t links = 0; // names the file has (1: only this one)
  // Whether the user may fill it: on Linux a file of the user's own, or one
  // in a directory that is not shared (sticky and world-writable), or the
  // directory owner's there, as the kernel's protected_regular rule has it;
  // on Windows, where the file system's permissions decided at the open,
  // always.
  bool userMayFill = false;
};

// Creates `name` (UTF-8, relative to the working directory) for writing,
// new and empty, with mode 0666 less the umask on Linux. Fails with EEXIST
// when anything stands at the name, a dangling symbolic link or a reparse
// point included. On Windows no other process may open the file while it
// is open (no sharing is granted).
int createNewFile(const char* name, UniqueFd& fd) noexcept;

// Opens what stands at `name` for writing, as it is (not emptied): never
// through a symbolic link or a reparse point (ELOOP), never waiting for a
// FIFO's reader or a device's medium, never becoming the controlling
// terminal; on Windows granting no sharing. ENOENT when nothing stands
// there (any more).
int openStandingFile(const char* name, UniqueFd& fd) noexcept;

// What the file open as `fd` (from openStandingFile) is.
int examineStandingFile(int fd, StandingFile& file) noexcept;

// Empties the file open as `fd`, keeping it (its inode and mode).
int truncateToEmpty(int fd) noexcept;

} // namespace sorvel
