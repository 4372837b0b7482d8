// The seam's directories, on both platforms: what stands at a name, making
// a directory, renaming with and without replacing, removing.
#include "system/directory.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// Each test makes its own temporary directory with this class, runs the seam's functions in it,
// and checks the outcome by their codes and, for renames and removals, by looking at the files
// through the standard library. Most tests open the directory first and pass its descriptor along
// with plain names. The scratch object is declared before the descriptor, so the descriptor's
// object is destroyed before the directory is removed.
class ScratchDirectory {
public:
  ScratchDirectory() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("sorvel-directory-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string path(const std::string& name = {}) const {
    // An empty name is handled apart because appending it to the path would add a trailing
    // separator.
    const std::u8string text = (name.empty() ? path_ : path_ / name).u8string();
    return std::string(text.begin(), text.end());
  }
  void put(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next call.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, the same as an empty file.
  std::string contents(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  fs::path path_;
};

TEST(DirectoryTest, OpenedOnlyAsADirectory) {
  ScratchDirectory scratch;
  scratch.put("file", "x");
  UniqueFd directory;
  EXPECT_EQ(openDirectory(scratch.path(), directory), 0);
  EXPECT_TRUE(directory.valid());
  EXPECT_EQ(openDirectory(scratch.path("file"), directory), ENOTDIR);
  EXPECT_EQ(openDirectory(scratch.path("missing"), directory), ENOENT);
}

TEST(DirectoryTest, WhatStandsAtANameInside) {
  ScratchDirectory scratch;
  scratch.put("file", "12345");
  ASSERT_EQ(makeDirectory(scratch.path("sub")), 0);
  EXPECT_EQ(makeDirectory(scratch.path("sub")), EEXIST);
  EXPECT_EQ(makeDirectory(scratch.path("file")), EEXIST);
  UniqueFd directory;
  ASSERT_EQ(openDirectory(scratch.path(), directory), 0);
  struct Case {
    const char* name;
    int error;
    FileStatus::Kind kind;
    std::uint64_t size;
  };
  // The last row's kind and size are only fillers: they are compared only where the expected code
  // is 0.
  const Case cases[] = {
      {"file", 0, FileStatus::Kind::kRegular, 5},
      {"sub", 0, FileStatus::Kind::kDirectory, 0},
      {"missing", ENOENT, FileStatus::Kind::kOther, 0},
  };
  for (const Case& c : cases) {
    FileStatus status;
    EXPECT_EQ(statusAt(directory.get(), c.name, status), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(status.kind, c.kind) << c.name;
      EXPECT_EQ(status.size, c.size) << c.name;
    }
  }
}

TEST(DirectoryTest, ALinkIsNotFollowed) {
  ScratchDirectory scratch;
  scratch.put("file", "12345");
  UniqueFd directory;
  ASSERT_EQ(openDirectory(scratch.path(), directory), 0);
  std::error_code error;
  // The target is relative to the link's own directory. Where links cannot be made, the test is
  // skipped, not failed.
  fs::create_symlink("file", fs::path(scratch.path()) / "link", error);
  if (error) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  FileStatus status;
  ASSERT_EQ(statusAt(directory.get(), "link", status), 0);
  EXPECT_EQ(status.kind, FileStatus::Kind::kLink) << "not followed";
}

TEST(DirectoryTest, RenamingReplacesOnlyWhenAsked) {
  struct Case {
    bool targetStands;
    bool replace;
    int error;
    std::string target; // what the target holds after
    bool sourceStays;
  };
  // In the third row the refused rename must leave both files alone: the target still holds "old"
  // and "temporary" still exists.
  const Case cases[] = {
      {false, false, 0, "new", false},
      {false, true, 0, "new", false},
      {true, false, EEXIST, "old", true},
      {true, true, 0, "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.targetStands) + std::to_string(c.replace));
    // A new directory for each case keeps an earlier case's "archive.pac" from standing in the
    // way.
    ScratchDirectory scratch;
    scratch.put("temporary", "new");
    if (c.targetStands) {
      scratch.put("archive.pac", "old");
    }
    UniqueFd directory;
    ASSERT_EQ(openDirectory(scratch.path(), directory), 0);
    EXPECT_EQ(renameAt(directory.get(), "temporary", "archive.pac", c.replace), c.error);
    EXPECT_EQ(scratch.contents("archive.pac"), c.target);
    EXPECT_EQ(fs::exists(scratch.path("temporary")), c.sourceStays);
  }
}

TEST(DirectoryTest, RemovingAFile) {
  ScratchDirectory scratch;
  scratch.put("file", "x");
  UniqueFd directory;
  ASSERT_EQ(openDirectory(scratch.path(), directory), 0);
  EXPECT_EQ(removeAt(directory.get(), "file"), 0);
  EXPECT_FALSE(fs::exists(scratch.path("file")));
  EXPECT_EQ(removeAt(directory.get(), "file"), ENOENT);
}

} // namespace
} // namespace sorvel
