// What the system would say to writing in a directory, asked without
// writing anything: for a dry run that promises the status of the real one.
// Each returns 0 or the error code the real call would give.
#pragma once

#include <string>

namespace sorvel {

// Whether a new file can be created in the directory `dirFd`: EROFS on a
// read-only file system (or volume), and on Linux EACCES without write and
// search permission, as the process's effective IDs are judged. Windows
// decides its permissions at the open itself, which nothing short of it
// tells.
int creationRefusalIn(int dirFd) noexcept;

// Whether the process may make and remove names in the directory `dirFd`
// (write and search permission, as its effective IDs are judged): 0 or
// the error code access(2) gives. Windows decides at the open: always 0.
int mayWriteIn(int dirFd) noexcept;
// The same for the directory at `path` in `dirFd`.
int mayWriteAt(int dirFd, const char* path) noexcept;

// Whether the object at `name` in `dirFd` may be replaced by a rename: on
// Linux, in a sticky directory only its owner, the directory's owner or a
// process privileged over files (CAP_FOWNER) may, otherwise EPERM. Windows
// has no such rule: always 0 there.
int replacementRefusalAt(int dirFd, const std::string& name) noexcept;

// Whether something stands at `path` (UTF-8), links followed: 0, or the
// error code (ENOENT when nothing does).
int pathStands(const std::string& path) noexcept;

} // namespace sorvel
