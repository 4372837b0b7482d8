#include "unpack/output_file.h"

#include "common/errors.h"
#include "testing/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {
namespace {

constexpr std::uint8_t kName[13] = {'F'};

class OutputFileTest : public ::testing::Test {
protected:
  test::TempDir dir_;
  test::ScopedWorkingDirectory cwd_{dir_.path()};
};

struct stat statusOf(const char* name) {
  struct stat status {};
  EXPECT_EQ(::lstat(name, &status), 0) << name;
  return status;
}

TEST_F(OutputFileTest, CreatesOrEmptiesARegularFileKeepingItsInodeAndMode) {
  EXPECT_TRUE(openOutputFile("NEW", kName, ProtectedFiles()).valid());
  EXPECT_TRUE(S_ISREG(statusOf("NEW").st_mode));

  test::writeFile("OLD", "earlier content");
  ASSERT_EQ(::chmod("OLD", 0640), 0);
  const struct stat before = statusOf("OLD");
  EXPECT_TRUE(openOutputFile("OLD", kName, ProtectedFiles()).valid());
  const struct stat after = statusOf("OLD");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, 0);
}

TEST_F(OutputFileTest, RefusesAHardLinkAndAProtectedFileAndLeavesThemAlone) {
  test::writeFile("LINKED", "linked");
  ASSERT_EQ(::link("LINKED", "OTHER"), 0);
  test::writeFile("OUT", "standard output");
  const int out = ::open("OUT", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  const ProtectedFiles protectedFiles = ProtectedFiles::of(out, -1);
  for (const char* name : {"LINKED", "OUT"}) {
    EXPECT_THROW(openOutputFile(name, kName, protectedFiles), OpenException) << name;
  }
  ::close(out);
  EXPECT_EQ(test::readFile("LINKED"), "linked");
  EXPECT_EQ(test::readFile("OUT"), "standard output");
  // Once nothing protects it, the single-link file may be written.
  EXPECT_TRUE(openOutputFile("OUT", kName, ProtectedFiles()).valid());
}

} // namespace
} // namespace sorvel
