// What stands at an entry's name can change while sorvel opens it: the
// exclusive create fails because a file exists, and before the second open
// looks at that file it is gone. The fault library makes the remover's step
// fall exactly there, so the retry is deterministic.
#include "testing/archive_writer.h"
#include "testing/fault_shim_run.h"
#include "testing/run_expectations.h"
#include "testing/special_files.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::TempDir;

TEST(OutputFileRaceTest, ANameRemovedBetweenTheTwoOpensIsCreatedOnTheRetry) {
  if (const char* why = test::faultShimUnavailable()) {
    GTEST_SKIP() << why;
  }
  TempDir inputs;
  TempDir work;
  const std::string a = inputs.file("a.pac");
  test::writeFile(a, ArchiveWriter().add("NAME", "data").add("NEXT", "next").build());
  // What stands at NAME at first has a second link, so that writing into
  // it would be refused: only a new file made on the retry takes the data.
  test::writeFile(work.file("NAME"), "linked");
  ASSERT_EQ(test::hardLinkOrWhyNot(work.file("NAME"), work.file("OTHER")), "");
  struct stat before {};
  ASSERT_EQ(::stat(work.file("OTHER").c_str(), &before), 0);

  test::RunOptions options;
  options.args = {a};
  options.cwd = work.path();
  options.environment = test::faultShimEnvironment({"SORVEL_SHIM_REMOVE_AT_EXCL=NAME"});
  test::expectRun(test::runProgram(SORVEL_BINARY, options),
                  test::kTableTop + "| 0x000050 |     4 | NAME" + std::string(9, '\0') + " |\n" +
                      "| 0x000054 |     4 | NEXT" + std::string(9, '\0') + " |\n" +
                      test::kBorderLine);
  EXPECT_EQ(work.list(), (std::vector<std::string>{"NAME", "NEXT", "OTHER"}));
  EXPECT_EQ(test::readFile(work.file("NAME")), "data");
  EXPECT_EQ(test::readFile(work.file("NEXT")), "next");
  // The other link is the old file, untouched and now alone.
  EXPECT_EQ(test::readFile(work.file("OTHER")), "linked");
  struct stat name {};
  ASSERT_EQ(::stat(work.file("NAME").c_str(), &name), 0);
  EXPECT_NE(name.st_ino, before.st_ino);
}

} // namespace
} // namespace sorvel
