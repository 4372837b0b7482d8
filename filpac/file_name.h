// The name a FILE gets in an archive: what follows its last "/" ("a.txt"
// for "dir/a.txt", nothing for "dir/"). Header-only, as both the library's
// writer and filpac's commands name FILEs by it.
#pragma once

#include <string_view>

namespace filpac {

inline std::string_view archiveNameOf(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace filpac
