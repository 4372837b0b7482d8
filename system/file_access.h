// Opening a file for reading, asking what it is, and reading it: the
// platform's calls behind plain functions. Each returns 0 or the error code
// (an errno value, also on Windows, where the system's codes are mapped to
// the nearest one) and never raises, so that the caller composes the
// message once, with the path it knows.
#pragma once

#include "system/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvel {

// Which file an open descriptor refers to: two descriptors with equal
// identities are the same file (device and inode on Linux, volume serial
// number and file index on Windows).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  enum class Kind {
    kRegular,
    kDirectory,
    kStream, // a pipe or a socket: no size, no reading by offset
    kOther,  // a device: no size
    kLink,   // a symbolic link or (Windows) another reparse point, not followed
  };
  Kind kind = Kind::kOther;
  std::uint64_t size = 0; // of a regular file; 0 for the others
  FileIdentity identity;
};

// A time as the file system keeps it, from the start of 1970.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What shows whether a file changed since it was looked at: what it is, and
// when its data and its status last changed (on Windows its last write and
// change times).
struct FileVersion {
  FileStatus status;
  FileTime modified;
  FileTime changed;
};

// What other openers may do with a file while it is open for reading, on
// a system with share modes: read it, or also rename and remove its name.
// Neither lets them write it. Removal is what a file open on Linux always
// allows: the open file keeps its data, the name goes. It lets a new
// version be renamed over a file that is still being read.
enum class OthersMay { kRead, kReadAndRemove };

// Opens `path` (UTF-8) for reading only, the descriptor not inherited by
// child processes. Opening a FIFO does not wait for a writer, and a
// terminal does not become the controlling one. On Windows others may do
// what `others` says meanwhile, and the system is told that it will be
// read in order.
int openForReading(const std::string& path, UniqueFd& fd,
                   OthersMay others = OthersMay::kRead) noexcept;

// What `fd` is.
int fileStatus(int fd, FileStatus& status) noexcept;

// The same as openForReading for `path` in the directory `dirFd`
// (kWorkingDirectory from system/unnamed_file.h: the working directory), a
// path that may hold separators.
int openForReadingAt(int dirFd, const char* path, UniqueFd& fd,
                     OthersMay others = OthersMay::kRead) noexcept;

// What `fd` is, with its times.
int fileVersion(int fd, FileVersion& version) noexcept;

// What stands at `path` in `dirFd`, symbolic links followed, with its
// times.
int fileVersionAt(int dirFd, const char* path, FileVersion& version) noexcept;

// Whether the descriptor `fd` was opened so that it can be read: false for
// one open for writing only. Windows does not tell: always true there, and
// a read of one that cannot be read fails when it comes. Returns 0 or the
// error code.
int openForReadingAlready(int fd, bool& readable) noexcept;

// Whether the process may read the file at `path` in `dirFd` (as its
// effective IDs are judged): 0 or the error code access(2) gives. Windows
// decides at the open: always 0.
int mayReadAt(int dirFd, const char* path) noexcept;

// Makes reads of a pipe or a socket that openForReading opened wait for
// data again instead of failing while there is none.
int waitForData(int fd) noexcept;

// Tells the system that `fd` will be read from start to end (only a hint:
// nothing changes when it is not taken).
void adviseSequential(int fd) noexcept;

// Whether `path` lies on a file system held in memory (tmpfs on Linux;
// Windows has none), where writing costs no disk time; false when it
// cannot be told.
bool onMemoryFileSystem(const char* path) noexcept;

// Whether the directory open as `dirFd` (kWorkingDirectory from
// system/unnamed_file.h: the working directory) lies on a file system held
// in memory; false when it cannot be told, and always on Windows.
bool directoryInMemory(int dirFd) noexcept;

// How many descriptors the process may hold open at once; 0 when there is
// no limit.
std::uint64_t openFileLimit() noexcept;

// Raises how many descriptors the process may hold open to `wanted`, as far
// as the system allows (on Linux the soft limit up to the hard one), and
// sets `limit` to the limit then (0: none). False when the limit cannot be
// told.
bool raiseOpenFileLimit(std::uint64_t wanted, std::uint64_t& limit) noexcept;

// Reads what is there, up to `size` bytes, from where `fd` stands; retried
// after EINTR. `received` is 0 at the end of the file.
int readSome(int fd, void* data, std::size_t size, std::size_t& received) noexcept;

} // namespace sorvel
