#include "archive/archive_image.h"

#include "common/errors.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

using test::TempDir;

std::string contentsOf(const ArchiveImage& image) {
  return std::string(asChars(image.bytes()));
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
  test::writeFile(dir.file("a.pac"), bytes);
  test::writeFile(dir.file("empty"), "");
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
  // A directory whose size reads as 0 is refused as a directory too, not
  // taken for an empty file.
  EXPECT_EQ(messageOf<FileException>([] { readWholeFile("/proc/self"); }),
            "/proc/self: Is a directory");
}

TEST(ReadWholeFileTest, PathThatIsNotUtf8IsRefusedBeforeOpening) {
  TempDir dir;
  // The file exists, so only the UTF-8 check can make this fail. On Windows,
  // whose names are UTF-16, no such file can be made: the check must
  // refuse the name all the same, before any conversion.
  const std::string path = dir.file("bad\xFF.pac");
  if (!test::kOnWindows) {
    test::writeFile(path, test::ArchiveWriter().build());
  }
  EXPECT_EQ(messageOf<UtfException>([&] { readWholeFile(path); }), "4invalid UTF-8 sequence");
}

} // namespace
} // namespace sorvel
