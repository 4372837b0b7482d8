// The seam's calls that filpac's placement, create and commands make, on
// both platforms: files named in a directory other than the working one
// land there, a replacement by the file itself (Windows) or its absence
// (Linux), listing a directory, patterns, reads at an offset and file
// versions.
#include "system/directory.h"
#include "system/file_access.h"
#include "system/name_patterns.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"
#include "testing/scratch_directory.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::ScratchWorkingDirectory;

// Listed by the seam: the C++ library's own listing of MinGW takes no
// path past 260 characters.
std::set<std::string> namesIn(const std::string& directory) {
  std::vector<DirectoryItem> items;
  EXPECT_EQ(listDirectory(kWorkingDirectory, directory.c_str(), items), 0) << directory;
  std::set<std::string> names;
  for (const DirectoryItem& item : items) {
    names.insert(item.name);
  }
  return names;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An unnamed file of `dir` holding `bytes`.
UniqueFd unnamedHolding(int dir, const std::string& bytes) {
  UniqueFd file = openUnnamedFile(dir);
  EXPECT_TRUE(file.valid()) << "errno " << errno;
  EXPECT_EQ(writeAll(file.get(), bytes.data(), bytes.size()), 0);
  return file;
}

// Named in a directory open by descriptor, a file lands there and nowhere
// else, also when the directory's path is past 260 characters (on Windows
// the path it was opened by stands for it).
TEST(PlacementSeamTest, AFileNamedInAnOpenDirectoryLandsThere) {
  ScratchWorkingDirectory scratch("sorvel-placement-");
  for (const std::string& sub :
       {std::string("sub"), std::string(120, 'd') + "/" + std::string(120, 'e')}) {
    SCOPED_TRACE(sub.size());
    fs::create_directories(sub);
    UniqueFd dir;
    ASSERT_EQ(openDirectory(sub, dir), 0);
    UniqueFd file = unnamedHolding(dir.get(), "placed");
    ASSERT_EQ(linkUnnamedFile(file.get(), dir.get(), "ENTRY.TXT"), 0);
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(namesIn(sub), std::set<std::string>{"ENTRY.TXT"});
    EXPECT_EQ(contentOf(sub + "/ENTRY.TXT"), "placed");
    UniqueFd direct = createExclusive(dir.get(), "DIRECT.TXT");
    ASSERT_TRUE(direct.valid()) << "errno " << errno;
    ASSERT_EQ(direct.close(), 0);
    EXPECT_EQ(namesIn(sub), (std::set<std::string>{"DIRECT.TXT", "ENTRY.TXT"}));
  }
  EXPECT_FALSE(fs::exists("ENTRY.TXT"));
  EXPECT_FALSE(fs::exists("DIRECT.TXT"));
}

// Windows renames the file over the old one through its handle; Linux has
// no such call (the caller links and renames), and says so.
TEST(PlacementSeamTest, ReplacingThroughTheFileItself) {
  ScratchWorkingDirectory scratch("sorvel-placement-");
  fs::create_directory("sub");
  writeFile("sub/OLD.TXT", "old");
  fs::create_directory("sub/DIR");
  UniqueFd dir;
  ASSERT_EQ(openDirectory("sub", dir), 0);
  UniqueFd file = unnamedHolding(dir.get(), "new");
  const int replaced = replaceWithUnnamedFile(file.get(), dir.get(), "OLD.TXT");
#ifdef _WIN32
  ASSERT_EQ(replaced, 0);
  ASSERT_EQ(file.close(), 0);
  EXPECT_EQ(contentOf("sub/OLD.TXT"), "new");
  // A directory at the name is never replaced, and the refused file goes
  // with its handle.
  UniqueFd second = unnamedHolding(dir.get(), "other");
  EXPECT_EQ(replaceWithUnnamedFile(second.get(), dir.get(), "DIR"), EISDIR);
  ASSERT_EQ(second.close(), 0);
  EXPECT_TRUE(fs::is_directory("sub/DIR"));
  EXPECT_EQ(namesIn("sub"), (std::set<std::string>{"DIR", "OLD.TXT"}));
#else
  EXPECT_EQ(replaced, ENOSYS);
  ASSERT_EQ(file.close(), 0);
  EXPECT_EQ(contentOf("sub/OLD.TXT"), "old");
#endif
}

TEST(PlacementSeamTest, ListingADirectory) {
  ScratchWorkingDirectory scratch("sorvel-placement-");
  fs::create_directories("top/inner");
  writeFile("top/a.txt", "a");
  writeFile("top/b.bin", "b");
  std::vector<DirectoryItem> items;
  ASSERT_EQ(listDirectory(kWorkingDirectory, "top", items), 0);
  std::sort(items.begin(), items.end(),
            [](const DirectoryItem& x, const DirectoryItem& y) { return x.name < y.name; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a.txt");
  EXPECT_FALSE(items[0].directory);
  EXPECT_EQ(items[1].name, "b.bin");
  EXPECT_EQ(items[2].name, "inner");
  EXPECT_TRUE(items[2].directory);
  items.clear();
  EXPECT_EQ(listDirectory(kWorkingDirectory, "top/a.txt", items), ENOTDIR);
  EXPECT_EQ(listDirectory(kWorkingDirectory, "missing", items), ENOENT);
  UniqueFd top;
  ASSERT_EQ(openDirectory("top", top), 0);
  EXPECT_EQ(listDirectory(top.get(), "inner", items), 0);
  EXPECT_TRUE(items.empty());
}

TEST(PlacementSeamTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"*.TXT", "README.TXT", true},
                                         {"*.TXT", "SQUARES.BIN", false},
                                         {"?EADME.TXT", "README.TXT", true},
                                         {"R*", "README.TXT", true},
                                         {"*", "any", true},
                                         {"NOTES.TXT", "NOTES.TXT", true},
                                         {"NOTES", "NOTES.TXT", false}}) {
    EXPECT_EQ(matchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// One request at an offset; a regular file gives fewer bytes only at its
// end. The version of a file is the same through a descriptor and by path.
TEST(PlacementSeamTest, ReadsAtAnOffsetAndVersions) {
  ScratchWorkingDirectory scratch("sorvel-placement-");
  writeFile("data", "0123456789");
  UniqueFd fd;
  ASSERT_EQ(openForReadingAt(kWorkingDirectory, "data", fd), 0);
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(readOnceAt(fd.get(), buffer, 4, 3, got), 0);
  EXPECT_EQ(std::string(buffer, got), "3456");
  ASSERT_EQ(readOnceAt(fd.get(), buffer, 16, 8, got), 0);
  EXPECT_EQ(std::string(buffer, got), "89");
  ASSERT_EQ(readOnceAt(fd.get(), buffer, 16, 10, got), 0);
  EXPECT_EQ(got, 0u);

  FileVersion byFd;
  FileVersion byPath;
  ASSERT_EQ(fileVersion(fd.get(), byFd), 0);
  ASSERT_EQ(fileVersionAt(kWorkingDirectory, "data", byPath), 0);
  EXPECT_EQ(byFd.status.kind, FileStatus::Kind::kRegular);
  EXPECT_EQ(byFd.status.size, 10u);
  EXPECT_EQ(byFd.status.identity, byPath.status.identity);
  EXPECT_EQ(byFd.modified, byPath.modified);
  EXPECT_EQ(byFd.changed, byPath.changed);
  EXPECT_GT(byFd.modified.seconds, 1'600'000'000); // after 2020, not 1601
  EXPECT_EQ(fileVersionAt(kWorkingDirectory, "missing", byPath), ENOENT);
}

} // namespace
} // namespace sorvel
