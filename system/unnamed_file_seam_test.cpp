// The seam's unnamed files, on both platforms: a file that is never named
// leaves nothing behind, one that is named holds what was written under
// that name only, and naming never replaces what stands at the name. On
// Windows the stand-in is a hidden temporary marked for removal at its
// close and renamed through its handle.
#include "system/unnamed_file.h"

#include "system/unique_fd.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// A working directory of the test's own, for the plain names the seam takes.
class ScratchWorkingDirectory {
public:
  ScratchWorkingDirectory() : previous_(fs::current_path()) {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("sorvel-unnamed-" + std::to_string(seed()));
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~ScratchWorkingDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

private:
  fs::path previous_;
  fs::path path_;
};

std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string contentOf(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnnamedFileSeamTest, NeverNamedLeavesNothing) {
  ScratchWorkingDirectory scratch;
  {
    UniqueFd file = openUnnamedFile(kWorkingDirectory);
    ASSERT_TRUE(file.valid()) << "errno " << errno;
    ASSERT_EQ(writeAll(file.get(), "bytes", 5), 0);
    EXPECT_EQ(file.close(), 0);
  }
  EXPECT_EQ(namesHere(), std::set<std::string>{});
}

TEST(UnnamedFileSeamTest, NamedHoldsItsBytesUnderThatNameOnly) {
  ScratchWorkingDirectory scratch;
  UniqueFd file = openUnnamedFile(kWorkingDirectory);
  ASSERT_TRUE(file.valid()) << "errno " << errno;
  ASSERT_EQ(writeAll(file.get(), "staged bytes", 12), 0);
  ASSERT_EQ(linkUnnamedFile(file.get(), kWorkingDirectory, "ENTRY.TXT"), 0);
  ASSERT_EQ(file.close(), 0);
  EXPECT_EQ(namesHere(), std::set<std::string>{"ENTRY.TXT"});
  EXPECT_EQ(contentOf("ENTRY.TXT"), "staged bytes");
}

TEST(UnnamedFileSeamTest, NamingNeverReplacesWhatStands) {
  ScratchWorkingDirectory scratch;
  std::ofstream("TAKEN.TXT", std::ios::binary) << "old";
  fs::create_directory("DIR");
  for (const char* name : {"TAKEN.TXT", "DIR"}) {
    SCOPED_TRACE(name);
    UniqueFd file = openUnnamedFile(kWorkingDirectory);
    ASSERT_TRUE(file.valid()) << "errno " << errno;
    ASSERT_EQ(writeAll(file.get(), "new", 3), 0);
    EXPECT_EQ(linkUnnamedFile(file.get(), kWorkingDirectory, name), EEXIST);
    EXPECT_EQ(file.close(), 0);
  }
  // The refused files went with their last close.
  EXPECT_EQ(namesHere(), (std::set<std::string>{"DIR", "TAKEN.TXT"}));
  EXPECT_EQ(contentOf("TAKEN.TXT"), "old");
}

} // namespace
} // namespace sorvel
