// What a test puts at a name besides a regular file, on Linux as on
// Windows, through std::filesystem rather than POSIX calls: directories,
// symbolic links, hard links and FIFOs, and the kind of what stands at a
// name. Each maker of a link or FIFO returns an empty string once it is
// made, else why it cannot be made here, so that the test skips that part
// with the reason (Windows has no FIFOs; Wine makes no symbolic links).
#pragma once

#include "testing/test_support.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorvel::test {

// A directory at `path` (its permission bits from the process's mask).
inline bool makeDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::create_directory(std::filesystem::u8path(path), error) && !error;
}

inline std::string makeSymbolicLink(const std::string& target, const std::string& path) {
  std::error_code error;
  std::filesystem::create_symlink(std::filesystem::u8path(target), std::filesystem::u8path(path),
                                  error);
  return error ? "no symbolic link can be made here: " + error.message() : std::string();
}

inline std::string makeHardLink(const std::string& existing, const std::string& path) {
  std::error_code error;
  std::filesystem::create_hard_link(std::filesystem::u8path(existing),
                                    std::filesystem::u8path(path), error);
  return error ? "no hard link can be made here: " + error.message() : std::string();
}

inline std::string makeFifoAt(const std::string& path) {
  if (kOnWindows) {
    return "Windows has no FIFOs";
  }
  const int error = makeFifo(path);
  return error == 0 ? std::string()
                    : std::string("no FIFO can be made here: ") + std::strerror(error);
}

// What stands at `path`, the last component not followed: "<link>",
// "<fifo>", "<directory>", "<file>", "<other>" or "<none>".
inline std::string kindAt(const std::string& path) {
  std::error_code error;
  switch (std::filesystem::symlink_status(std::filesystem::u8path(path), error).type()) {
  case std::filesystem::file_type::regular:
    return "<file>";
  case std::filesystem::file_type::symlink:
    return "<link>";
  case std::filesystem::file_type::fifo:
    return "<fifo>";
  case std::filesystem::file_type::directory:
    return "<directory>";
  case std::filesystem::file_type::not_found:
    return "<none>";
  default:
    return "<other>";
  }
}

} // namespace sorvel::test
