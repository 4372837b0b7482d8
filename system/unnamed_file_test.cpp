// Unnamed files take a name only when asked, never over anything, and an
// exclusive creation never goes through what stands at the name.
#include "system/unnamed_file.h"

#include "testing/special_files.h"
#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sorvel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// One open file goes through every attempt: naming it over a taken name must fail and leave it
// nameable, so the last attempt, at a free name, can succeed with the same descriptor and the
// bytes written at the start.
TEST(UnnamedFileTest, TakesItsNameOnlyWhereNothingStands) {
  const TempDir dir;
  const UniqueFd directory(test::openForTest(dir.path(), test::OpenFor::kDirectory));
  UniqueFd file = openUnnamedFile(directory.get());
  // Only this one kind of failure skips the test; any other errno falls through to the assertion
  // below and fails it.
  if (!file.valid() && lacksUnnamedFiles(errno)) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files";
  }
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(writeAll(file.get(), "data", 4), 0);
  // No name until it is given one (on Windows, which has no unnamed files,
  // a hidden temporary one).
  const std::vector<std::string> before = dir.list();
  if (test::kOnWindows) {
    // An assertion, not an expectation, because the next line indexes the first element.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0][0], '.');
  } else {
    EXPECT_TRUE(before.empty());
  }
  writeFile(dir.file("TAKEN"), "the user's");
  // Empty when the link was made, otherwise the reason it was not. The skip waits until the end,
  // since it returns from the test and the other checks need no link.
  const std::string noLink = test::symbolicLinkOrWhyNot(dir.file("TAKEN"), dir.file("LINK"));
  EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "TAKEN"), EEXIST);
  if (noLink.empty()) {
    EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "LINK"), EEXIST);
  }
  EXPECT_EQ(readFile(dir.file("TAKEN")), "the user's");
  EXPECT_EQ(linkUnnamedFile(file.get(), directory.get(), "NEW"), 0);
  file.reset(); // Windows reads no file that another handle holds unshared
  EXPECT_EQ(readFile(dir.file("NEW")), "data");
  if (!noLink.empty()) {
    GTEST_SKIP() << "a link at the name was not tried: " << noLink;
  }
}

TEST(UnnamedFileTest, AnExclusiveCreationNeverGoesThroughWhatStands) {
  const TempDir dir;
  const TempDir outside;
  const UniqueFd directory(test::openForTest(dir.path(), test::OpenFor::kDirectory));
  std::vector<std::string> names = {"DIR", "FILE"};
  std::string notMade;
  // Both entries are made before the first pass of the loop; an empty `why` means that the name
  // now stands in `dir`.
  for (const auto& [name, why] :
       {std::pair{"DANGLING", test::symbolicLinkOrWhyNot(outside.file("absent"), dir.file("DANGLING"))},
        std::pair{"FIFO", test::makeFifoAt(dir.file("FIFO"))}}) {
    if (why.empty()) {
      names.push_back(name);
    } else {
      // Joins the reasons: "a" and then "b" give "a; b".
      notMade.append(notMade.empty() ? "" : "; ").append(why);
    }
  }
  ASSERT_EQ(test::makeDirectory(dir.file("DIR")), 0);
  writeFile(dir.file("FILE"), "kept");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const UniqueFd file = createExclusive(directory.get(), name.c_str());
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(errno, EEXIST);
  }
  // Following DANGLING would have created "absent" here.
  EXPECT_TRUE(outside.list().empty());
  EXPECT_EQ(readFile(dir.file("FILE")), "kept");
  // A free name in the same directory succeeds, so the refusals above were due to the names.
  const UniqueFd created = createExclusive(directory.get(), "NEW");
  ASSERT_TRUE(created.valid());
  struct stat status {};
  ASSERT_EQ(::fstat(created.get(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  if (!notMade.empty()) {
    GTEST_SKIP() << "not all kinds were tried: " << notMade;
  }
}

TEST(UnnamedFileTest, TemporaryNamesAreHiddenAndDiffer) {
  const std::string a = temporaryName(".x-");
  const std::string b = temporaryName(".x-");
  // Three characters of prefix and ten random ones.
  EXPECT_EQ(a.size(), 13u);
  // Searching back from position 0 can match only at the start.
  EXPECT_EQ(a.rfind(".x-", 0), 0u);
  EXPECT_NE(a, b);
}

} // namespace
} // namespace sorvel
