// The seam's unnamed files, on both platforms: a file that is never named
// leaves nothing behind, one that is named holds what was written under
// that name only, and naming never replaces what stands at the name. On
// Windows the stand-in is a hidden temporary marked for removal at its
// close and renamed through its handle.
#include "system/unnamed_file.h"
#include "testing/scratch_directory.h"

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
using test::ScratchWorkingDirectory;

std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

using test::contentOf;

TEST(UnnamedFileSeamTest, NeverNamedLeavesNothing) {
  ScratchWorkingDirectory scratch("sorvel-unnamed-");
  {
    UniqueFd file = openUnnamedFile(kWorkingDirectory);
    ASSERT_TRUE(file.valid()) << "errno " << errno;
    ASSERT_EQ(writeAll(file.get(), "bytes", 5), 0);
    EXPECT_EQ(file.close(), 0);
  }
  EXPECT_EQ(namesHere(), std::set<std::string>{});
}

TEST(UnnamedFileSeamTest, NamedHoldsItsBytesUnderThatNameOnly) {
  ScratchWorkingDirectory scratch("sorvel-unnamed-");
  UniqueFd file = openUnnamedFile(kWorkingDirectory);
  ASSERT_TRUE(file.valid()) << "errno " << errno;
  ASSERT_EQ(writeAll(file.get(), "staged bytes", 12), 0);
  ASSERT_EQ(linkUnnamedFile(file.get(), kWorkingDirectory, "ENTRY.TXT"), 0);
  ASSERT_EQ(file.close(), 0);
  EXPECT_EQ(namesHere(), std::set<std::string>{"ENTRY.TXT"});
  EXPECT_EQ(contentOf("ENTRY.TXT"), "staged bytes");
}

TEST(UnnamedFileSeamTest, NamingNeverReplacesWhatStands) {
  ScratchWorkingDirectory scratch("sorvel-unnamed-");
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
