// What placing files would meet, for a dry run that promises the status of
// the real one: the checks the kernel makes when filpac/file_placement
// creates a temporary in a directory, links it or renames it over a file,
// and when a missing target directory is made. Each returns the error code
// the real call would give, or 0; nothing is created or changed.
#pragma once

#include <string>

namespace filpac {

// Whether a temporary can be created in the directory `dirFd`: EROFS on a
// file system mounted read-only, EACCES without write and search
// permission (as the process's effective IDs are judged).
int creationRefusal(int dirFd);

// Whether the object at `name` in `dirFd` may be replaced by a rename: in a
// sticky directory only its owner, the directory's owner or a process
// privileged over files (CAP_FOWNER) may, otherwise EPERM.
int replacementRefusal(int dirFd, const std::string& name);

// For a directory `path` that does not exist: the first missing component,
// which would be made first, and the error code its mkdir would give from
// its parent's file system and permissions (EROFS, EACCES), or 0.
struct MissingDirectory {
  std::string component; // the path up to the first missing component
  int error = 0;
};
MissingDirectory directoryCreationRefusal(const std::string& path);

} // namespace filpac
