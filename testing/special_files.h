// The makers of testing/file_objects.h for a test that skips a part with
// the reason: links and FIFOs, each returning an empty string once it is
// made, else why it cannot be made here (Windows has no FIFOs; Wine makes
// no symbolic links), and the kind of what stands at a name.
#pragma once

#include "testing/file_objects.h"
#include "testing/test_support.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorvel::test {

// Makes a symbolic link at `path` to `target` (testing/file_objects.h):
// an empty string, or why none can be made here.
inline std::string symbolicLinkOrWhyNot(const std::string& target, const std::string& path) {
  const int error = makeSymbolicLink(target, path);
  return error == 0 ? std::string()
                    : std::string("no symbolic link can be made here: ") + std::strerror(error);
}

// Makes `path` a second name of `existing`: an empty string, or why not.
inline std::string hardLinkOrWhyNot(const std::string& existing, const std::string& path) {
  const int error = makeHardLink(existing, path);
  return error == 0 ? std::string()
                    : std::string("no hard link can be made here: ") + std::strerror(error);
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
