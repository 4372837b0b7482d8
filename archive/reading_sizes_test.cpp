// The sizes a test may lower: the tools' own stay as they are, lowered ones
// move a small file to the reading by offset, and sets the readers cannot
// work with are refused.
#include "archive/archive_image.h"

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace sorvel {
namespace {

// Puts back the built-in sizes, whatever the test did.
struct BuiltInSizesAfterwards {
  ~BuiltInSizesAfterwards() { test::setReadingSizes({}); }
};

// An archive file of `length` bytes: one entry whose data fills it.
std::string archiveOfLength(const test::TempDir& dir, std::uint32_t length) {
  const std::string path = dir.file(std::to_string(length) + ".pac");
  test::writeFile(path, test::ArchiveWriter().add("DATA", std::string(length - 48, 'd')).build());
  return path;
}

TEST(ReadingSizesTest, DecideWhichFilesAreReadWhole) {
  const BuiltInSizesAfterwards restore;
  test::TempDir dir;
  test::ReadingSizes lowered;
  lowered.readWholeUpTo = 16;
  struct Case {
    const char* what;
    test::ReadingSizes sizes;
    std::uint32_t length;
    bool whole;
  };
  const Case cases[] = {
      {"built in: 1 MiB is read whole", {}, std::uint32_t{1} << 20, true},
      {"built in: one byte more is read by offset", {}, (std::uint32_t{1} << 20) + 1, false},
      {"lowered: a header, a record and a byte is read by offset", lowered, 49, false},
      {"lowered: 1 MiB is read by offset", lowered, std::uint32_t{1} << 20, false},
      {"built in again after a reset", {}, 49, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::setReadingSizes(c.sizes);
    const std::string path = archiveOfLength(dir, c.length);
    const ArchiveImage image = readWholeFile(path);
    EXPECT_EQ(image.wholeInMemory(), c.whole);
    EXPECT_EQ(image.length(), c.length);
    // What is held is the whole file, or its header and directory.
    EXPECT_EQ(image.bytes().size(), c.whole ? c.length : 48u);
  }
}

TEST(ReadingSizesTest, SetsTheReadersCannotWorkWithAreRefused) {
  const BuiltInSizesAfterwards restore;
  struct Case {
    const char* what;
    test::ReadingSizes sizes;
  };
  const Case cases[] = {
      {"a file read by offset shorter than a header", {.readWholeUpTo = 15}},
      {"the window alone", {.window = 1024}},
      {"no first read", {.windowEntry = 256, .window = 1024}},
      {"a window smaller than its entries", {.windowEntry = 256, .window = 128, .firstWindow = 64}},
      {"a window smaller than its first read",
       {.windowEntry = 64, .window = 128, .firstWindow = 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(test::setReadingSizes(c.sizes), std::invalid_argument);
    // A refused set changes nothing.
    EXPECT_EQ(readingSizes().readWholeUpTo, 0u);
    EXPECT_EQ(readingSizes().window, 0u);
  }
  EXPECT_NO_THROW(test::setReadingSizes(
      {.readWholeUpTo = 16, .windowEntry = 256, .window = 256, .firstWindow = 256}));
}

} // namespace
} // namespace sorvel
