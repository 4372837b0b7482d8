#include "app/command_driver.h"

#include "common/errors.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::CapturedOutput;
using test::TempDir;

TEST(RunCommandTest, EmptyArgumentListEscapesWithSite74) {
  CapturedOutput out;
  CapturedOutput err;
  EXPECT_EQ(runCommand({}, out.stream(), err.fd()), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "Error: ArrayBoundsError sorvel(74)\n");
}

TEST(RunCommandTest, ProgramNameAloneDoesNothing) {
  // In an empty directory: the build directory holds a file named like the
  // program, which would hide the program name being taken for a path.
  TempDir dir;
  const test::ScopedWorkingDirectory cwd(dir.path());
  CapturedOutput out;
  CapturedOutput err;
  const std::vector<std::string_view> args = {"sorvel"};
  EXPECT_EQ(runCommand(args, out.stream(), err.fd()), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST(RunCommandTest, LostOutputTurnsTheStatusIntoAFailure) {
  CapturedOutput err;
  OutputStream out(-1, OutputStream::Buffering::kFull);
  TempDir dir;
  test::writeFile(dir.file("a.pac"), test::ArchiveWriter().build());
  const std::string path = dir.file("a.pac");
  const std::vector<std::string_view> args = {"sorvel", path};
  EXPECT_EQ(runCommand(args, out, err.fd()), 1);
  EXPECT_EQ(err.text(), "Error: Bad file descriptor\n");
}

} // namespace
} // namespace sorvel
