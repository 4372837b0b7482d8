// Directories and the names in them: a directory held open, what stands at
// a name inside it, and making, renaming and removing there. Names inside a
// directory are plain names (no separator); each function returns 0 or the
// error code.
#pragma once

#include "system/file_access.h"
#include "system/unique_fd.h"

#include <string>
#include <vector>

namespace sorvel {

// Opens the directory `path` (UTF-8), ENOTDIR when it is something else.
int openDirectory(const std::string& path, UniqueFd& directory) noexcept;

// What stands at `name` in `directory`, a symbolic link or reparse point
// not followed (Kind::kLink); ENOENT when nothing does.
int statusAt(int directory, const std::string& name, FileStatus& status) noexcept;

// Makes the directory `path` (mode 0777 less the umask on Linux); EEXIST
// when something stands at the name.
int makeDirectory(const std::string& path) noexcept;

// Gives the file `from` in `directory` the name `to` there, at once: with
// `replace` over a file standing at `to`, without it only where nothing
// stands (EEXIST otherwise). EINVAL or ENOSYS where the file system has no
// such exclusive rename (some on Linux): the caller may link instead.
int renameAt(int directory, const std::string& from, const std::string& to, bool replace) noexcept;

// Gives the file `from` in `directory` the second name `to` there, never
// replacing what stands at `to` (EEXIST).
int linkAt(int directory, const std::string& from, const std::string& to) noexcept;
// Removes the file `name` in `directory`.
int removeAt(int directory, const std::string& name) noexcept;
// The same for a name of the caller's; on Linux async-signal-safe (it
// allocates nothing), for a signal handler.
int removeAt(int directory, const char* name) noexcept;

// A name in a directory, and whether it is a directory itself (after
// symbolic links).
struct DirectoryItem {
  std::string name;
  bool directory = false;
};

// The names in the directory at `path` in `directory` (kWorkingDirectory
// from system/unnamed_file.h: the working directory), "." and ".." left
// out, in the order the system gives them. ENOTDIR for anything but a
// directory, decided before anything is opened (no FIFO or device ever
// is).
int listDirectory(int directory, const char* path, std::vector<DirectoryItem>& items);

} // namespace sorvel
