// Files that have no name until they are complete: the staged writers of
// extraction and filpac's placement of files write into them, then give
// them their name in one step.
//
// An unnamed file (O_TMPFILE) goes with its last descriptor, however the
// process ends. It takes a name by linkat through its entry in
// /proc/self/fd, which any process may use, or, without /proc, by linkat
// with AT_EMPTY_PATH on the descriptor itself (which older kernels allow
// only with CAP_DAC_READ_SEARCH). A file system without unnamed files gets
// a named temporary instead: a hidden name of random letters, created
// exclusively, which the caller must remove if the file never takes its
// name.
#pragma once

#include "system/unique_fd.h"

#include <string>

namespace sorvel {

// The directory argument that stands for the working directory: AT_FDCWD's
// value on Linux (checked there), and the one directory Windows' side takes.
inline constexpr int kWorkingDirectory = -100;

// The mode a created file asks for; the umask applies.
inline constexpr int kCreatedFileMode = 0666;

// An unnamed file open for writing in the directory `dirFd` (kWorkingDirectory: the
// working directory), or an invalid descriptor with errno set.
UniqueFd openUnnamedFile(int dirFd) noexcept;

// Whether a failure of openUnnamedFile says that the file system has no
// unnamed files (a named temporary may do instead), rather than that the
// directory refuses new files.
bool lacksUnnamedFiles(int error) noexcept;

// Gives the unnamed file open as `fd` the name `name` in `dirFd`; never
// replaces what stands there (EEXIST). Returns 0 or the error code.
int linkUnnamedFile(int fd, int dirFd, const char* name) noexcept;

// Gives the unnamed file open as `fd` the name `name` in `dirFd` in one
// step, replacing a file (not a directory) that stands there, where the
// system can do so through the file itself (Windows: a rename by handle).
// ENOSYS where it cannot (Linux): the caller links it under a temporary
// name and renames that over the target instead. Returns 0 or the error
// code.
int replaceWithUnnamedFile(int fd, int dirFd, const char* name) noexcept;

// A hidden name for a named temporary: `prefix` and ten random letters and
// digits.
std::string temporaryName(const char* prefix);

// Creates the file `name` in `dirFd` for writing, exclusively and never
// through a link at the name. Returns the descriptor, or an invalid one
// with errno set (EEXIST when something stands there).
UniqueFd createExclusive(int dirFd, const char* name) noexcept;

} // namespace sorvel
