/*
 * Matches names against shell patterns, where without flags `*` also matches slashes and leading
 * dots, and resolves paths to absolute ones free of links.
 */
#include "system/name_patterns.h"

#include <cerrno>
#include <cstdlib>
#include <fnmatch.h>
#include <memory>

namespace sorvel {

bool matchesPattern(const char* pattern, const char* name) noexcept {
  return ::fnmatch(pattern, name, 0) == 0;
}

int resolvedPath(const std::string& path, std::string& resolved) noexcept {
  const std::unique_ptr<char, decltype(&std::free)> found(::realpath(path.c_str(), nullptr),
                                                          &std::free);
  if (found == nullptr) {
    return errno;
  }
  // The copy may throw, which would end the process in a noexcept function.
  try {
    resolved = found.get();
  } catch (...) {
    return ENOMEM;
  }
  return 0;
}

} // namespace sorvel
