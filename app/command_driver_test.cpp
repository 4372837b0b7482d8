#include "app/command_driver.h"

#include "common/errors.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

using testing::CapturedOutput;
using testing::TempDir;

std::string contentsOf(const ArchiveImage& image) {
  return std::string(reinterpret_cast<const char*>(image.bytes().data()), image.length());
}

template <class E, class Action> std::string messageOf(Action action) {
  try {
    action();
  } catch (const E& error) {
    return error.msg();
  }
  return "(nothing raised)";
}

TEST(ReadWholeFileTest, ReadsEveryByte) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>(i * 7));
  }
  testing::writeFile(dir.file("a.pac"), bytes);
  testing::writeFile(dir.file("empty"), "");
  EXPECT_EQ(contentsOf(readWholeFile(dir.file("a.pac"))), bytes);
  EXPECT_EQ(readWholeFile(dir.file("empty")).length(), 0u);
}

TEST(ReadWholeFileTest, FailuresCarryThePathAndTheSystemText) {
  TempDir dir;
  const std::string missing = dir.file("missing.pac");
  EXPECT_EQ(messageOf<FileException>([&] { readWholeFile(missing); }),
            missing + ": No such file or directory");
  EXPECT_EQ(messageOf<FileException>([&] { readWholeFile(dir.path()); }),
            dir.path() + ": Is a directory");
}

TEST(ReadWholeFileTest, PathThatIsNotUtf8IsRefusedBeforeOpening) {
  TempDir dir;
  // The file exists, so only the UTF-8 check can make this fail.
  const std::string path = dir.file("bad\xFF.pac");
  testing::writeFile(path, testing::ArchiveWriter().build());
  EXPECT_EQ(messageOf<UtfException>([&] { readWholeFile(path); }), "4invalid UTF-8 sequence");
}

TEST(RunCommandTest, EmptyArgumentListEscapesWithSite74) {
  CapturedOutput out;
  CapturedOutput err;
  EXPECT_EQ(runCommand({}, out.stream(), err.fd()), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "Error: ArrayBoundsError sorvel(74)\n");
}

TEST(RunCommandTest, ProgramNameAloneDoesNothing) {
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
  testing::writeFile(dir.file("a.pac"), testing::ArchiveWriter().build());
  const std::string path = dir.file("a.pac");
  const std::vector<std::string_view> args = {"sorvel", path};
  EXPECT_EQ(runCommand(args, out, err.fd()), 1);
  EXPECT_EQ(err.text(), "Error: Bad file descriptor\n");
}

} // namespace
} // namespace sorvel
