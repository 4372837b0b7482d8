// filpac as another user can start it. A test running as root that runs
// filpac as nobody cannot use the build tree's program where the tree lies
// where only its owner may reach (a checkout under /root, mode 0700): the
// program, the libfilpac.so.0 it loads from beside itself ($ORIGIN) and,
// where it is built, the mount module it loads from beside itself too, are
// copied, for the life of the test program, into a directory every user
// may search. Windows runs no program as another user: there the built
// program is used as it is.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace sorvel::test {

class ProgramForOtherUser {
public:
  explicit ProgramForOtherUser(const std::string& program) : path_(program) {
#ifndef _WIN32 // where no test runs a program as another user
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "filpac-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    directory_ = pattern;
    const std::filesystem::path from(program);
    const std::string copy = directory_ + "/" + from.filename().string();
    const std::string library = directory_ + "/libfilpac.so.0";
    // The library's name is a link in the build tree: the copy is the file.
    if (::chmod(directory_.c_str(), 0755) == 0 &&
        std::filesystem::copy_file(program, copy, error) && !error &&
        std::filesystem::copy_file(from.parent_path() / "libfilpac.so.0", library, error) &&
        !error && ::chmod(copy.c_str(), 0755) == 0 && ::chmod(library.c_str(), 0644) == 0 &&
        copyIfThere(from.parent_path() / "filpac-mount.so", directory_ + "/filpac-mount.so")) {
      path_ = copy;
    }
#endif
  }
  ProgramForOtherUser(const ProgramForOtherUser&) = delete;
  ProgramForOtherUser& operator=(const ProgramForOtherUser&) = delete;
  ~ProgramForOtherUser() {
    std::error_code error;
    if (!directory_.empty()) {
      std::filesystem::remove_all(directory_, error);
    }
  }
  // The copy, or the built program where no copy could be made.
  const std::string& path() const noexcept {
    return path_;
  }

private:
  // Copies `from` to `to` (mode 0644) if it is there; false if that fails.
  static bool copyIfThere(const std::filesystem::path& from, const std::string& to) {
    std::error_code error;
    if (!std::filesystem::exists(from, error)) {
      return !error;
    }
    return std::filesystem::copy_file(from, to, error) && !error && ::chmod(to.c_str(), 0644) == 0;
  }

  std::string directory_;
  std::string path_;
};

#ifdef FILPAC_BINARY
// The one copy of filpac of the test program.
inline const std::string& filpacForOtherUser() {
  static const ProgramForOtherUser program(FILPAC_BINARY);
  return program.path();
}
#endif

} // namespace sorvel::test
