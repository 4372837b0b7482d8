// Unnamed files take a name only when asked, never over anything, and an
// exclusive creation never goes through what stands at the name.
#include "system/unnamed_file.h"

#include "testing/test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(UnnamedFileTest, TakesItsNameOnlyWhereNothingStands) {
  const TempDir dir;
  const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd file = openUnnamedFile(directory.get());
  if (!file.valid() && lacksUnnamedFiles(errno)) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files";
  }
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(::write(file.get(), "data", 4), 4);
  EXPECT_TRUE(dir.list().empty()); // no name until it is given one
  writeFile(dir.file("TAKEN"), "the user's");
  ASSERT_EQ(::symlink(dir.file("TAKEN").c_str(), dir.file("LINK").c_str()), 0);
  EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "TAKEN"), EEXIST);
  EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "LINK"), EEXIST);
  EXPECT_EQ(readFile(dir.file("TAKEN")), "the user's");
  EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "NEW"), 0);
  EXPECT_EQ(readFile(dir.file("NEW")), "data");
}

TEST(UnnamedFileTest, AnExclusiveCreationNeverGoesThroughWhatStands) {
  const TempDir dir;
  const TempDir outside;
  const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::symlink(outside.file("absent").c_str(), dir.file("DANGLING").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("DIR").c_str(), 0700), 0);
  writeFile(dir.file("FILE"), "kept");
  for (const char* name : {"DANGLING", "FIFO", "DIR", "FILE"}) {
    SCOPED_TRACE(name);
    const UniqueFd file = createExclusive(directory.get(), name);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_TRUE(outside.list().empty());
  EXPECT_EQ(readFile(dir.file("FILE")), "kept");
  const UniqueFd created = createExclusive(directory.get(), "NEW");
  ASSERT_TRUE(created.valid());
  struct stat status {};
  ASSERT_EQ(::fstat(created.get(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(UnnamedFileTest, TemporaryNamesAreHiddenAndDiffer) {
  const std::string a = temporaryName(".x-");
  const std::string b = temporaryName(".x-");
  EXPECT_EQ(a.size(), 13u);
  EXPECT_EQ(a.rfind(".x-", 0), 0u);
  EXPECT_NE(a, b);
}

} // namespace
} // namespace sorvel
