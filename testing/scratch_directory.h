// A test's own working directory, on Linux as on Windows: made fresh under
// the system's temporary directory, entered for the test's life, then left
// and removed with what it holds. Header-only and free of POSIX calls, so
// that the tests which run under Wine use it too.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvel::test {

class ScratchWorkingDirectory {
public:
  // `prefix` names the directory ("sorvel-large-"), a random number follows.
  explicit ScratchWorkingDirectory(std::string_view prefix)
      : previous_(std::filesystem::current_path()) {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~ScratchWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The bytes of the file at `name` (nothing when it cannot be read).
inline std::string contentOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace sorvel::test
