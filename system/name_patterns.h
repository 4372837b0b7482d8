// Shell patterns over names, and a path with its links resolved: what the
// commands ask of names as the platform understands them.
#pragma once

#include <string>

namespace sorvel {

// Whether `name` matches the shell pattern `pattern` (UTF-8): `*`, `?` and,
// on Linux, bracket expressions, as fnmatch(3) without flags has them. On
// Windows the system's own matching of file names decides (PathMatchSpec:
// `*` and `?`, letters in either case, as its file systems compare names).
bool matchesPattern(const char* pattern, const char* name) noexcept;

// The absolute path of `path` with every symbolic link (Windows: reparse
// point) on it resolved. Returns 0 or the error code.
int resolvedPath(const std::string& path, std::string& resolved) noexcept;

} // namespace sorvel
