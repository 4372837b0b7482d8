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

// Gives the new file open as `fd` what the regular file standing at `name`
// in `directory` says about who may read it: its permission bits (without
// the set-user-ID, set-group-ID and sticky bits), and its owner and group
// where the process may give them (a user who is not the owner keeps the
// new file, which is theirs). Nothing for anything else at the name, nor
// on Windows, where a new file takes its directory's permissions. Returns
// whether anything stands at the name (a link not followed).
bool takeAccessOf(int directory, const char* name, int fd) noexcept;

// Waits until the data of the file open as `fd` is on the disk. Returns 0
// or the error code (a write that failed on its way there).
int syncFile(int fd) noexcept;
// Waits until the names in the directory open as `fd` are on the disk
// (Linux: fsync of the directory; Windows keeps its directories' names
// itself, and has nothing to do).
int syncDirectory(int fd) noexcept;

// Starts writing `length` bytes at `offset` of the file open as `fd` back
// to the disk without waiting for it (only a hint: the final syncFile
// reports any failure; nothing on Windows, which writes back on its own).
void startWriteback(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

// Empties the file open as `fd`, keeping it (its inode and mode).
int truncateToEmpty(int fd) noexcept;

} // namespace sorvel
