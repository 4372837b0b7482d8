/*
 * Checks that the bytes copied out of an archive file match the archive, whichever way they
 * travel: read-ahead window, copy in the kernel, or memory retained beforehand. Each test writes a
 * patterned archive to a scratch directory, opens it as an image, sends offset and size pairs
 * through one output file and compares the result with the same slices of the archive. Two tests
 * cut the archive after it is opened, to tell data already in memory from data still read from the
 * file.
 */
#include "unpack/entry_data.h"

#include "archive/archive_image.h"
#include "common/errors.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>
#ifndef _WIN32
#include <sys/vfs.h>
#endif

namespace sorvel {
namespace {

// An archive file of 3 MiB of data (read by offset, not held whole) and
// what its data bytes are.
struct ArchiveFile {
  explicit ArchiveFile(const std::string& directory) : path(directory + "/data.pac") {
    // The added i >> 13 moves the pattern on by one every 8 KiB: byte 0 is 0 and byte 8192 is
    // 57344 + 1, which truncates to 1. A copy taken 8 KiB off therefore does not compare equal.
    for (std::size_t i = 0; i < (std::size_t{3} << 20); ++i) {
      data.push_back(static_cast<char>(i * 7 + (i >> 13)));
    }
    bytes = test::ArchiveWriter().add("DATA", data).build();
    test::writeFile(path, bytes);
  }
  std::string path;
  std::string data;
  // Offsets given to copyTo count from the start of the archive, so expected slices come from here
  // and not from data.
  std::string bytes;
};

// Windows opens an archive sharing reading only: no other process, nor
// this one, may cut it while it is read.
constexpr const char* kHeldWhileRead =
    "an archive that is read cannot be cut on Windows, which shares it for reading only";

// What copyTo writes for each of `ranges`, one after the other, to one file.
std::string copied(EntryData& source, const std::string& into,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // If copyTo throws, unwinding closes the descriptor and what was written stays in the file for
  // the caller to inspect.
  UniqueFd out(test::openForTest(into, test::OpenFor::kCreate));
  EXPECT_TRUE(out.valid());
  for (const auto& [offset, size] : ranges) {
    source.copyTo(out.get(), offset, size);
  }
  return test::readFile(into);
}

TEST(EntryDataTest, EveryWayOfCopyingGivesTheArchivesBytes) {
  test::TempDir dir;
  const ArchiveFile archive(dir.path());
  const ArchiveImage image = readWholeFile(archive.path);
  // An image held in memory would bypass both the window and the kernel copy.
  ASSERT_FALSE(image.wholeInMemory());
  EntryData source(image);
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  };
  // One source serves all cases, so window state carries over. With the default sizes, 65536 bytes
  // is the largest range the window takes and 65537 goes to the kernel copier.
  const std::vector<Case> cases = {
      {"small ones in order, from the window", {{100, 1}, {101, 999}, {1100, 65536}}},
      {"scattered and backwards", {{3 << 20, 10}, {48, 10}, {2 << 20, 4000}, {60, 5}}},
      {"across the end of a window", {{48, 60000}, {(1 << 20) + 40, 30000}}},
      {"larger ones, in the kernel", {{48, 65537}, {1000, (2 << 20) + 3}}},
      {"the last byte", {{static_cast<std::uint32_t>(archive.bytes.size() - 1), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (const auto& [offset, size] : c.ranges) {
      expected += archive.bytes.substr(offset, size);
    }
    EXPECT_TRUE(copied(source, dir.file("out"), c.ranges) == expected);
  }
}

TEST(EntryDataTest, RetainedDataOutlivesTheArchiveFile) {
  test::TempDir dir;
  const ArchiveFile archive(dir.path());
  const ArchiveImage image = readWholeFile(archive.path);
  EntryData source(image);
  // Must come before the truncation, since it reads the entry's span from the file.
  source.retainFrom(0);
  if (test::kOnWindows) {
    GTEST_SKIP() << kHeldWhileRead;
  }
  ASSERT_EQ(::truncate(archive.path.c_str(), 0), 0);
  EXPECT_TRUE(copied(source, dir.file("out"), {{48, 10}, {2 << 20, 1 << 20}, {60, 100000}}) ==
              archive.bytes.substr(48, 10) + archive.bytes.substr(2 << 20, 1 << 20) +
                  archive.bytes.substr(60, 100000));
}

TEST(EntryDataTest, ArchiveCutShortFailsAsEndingEarly) {
  test::TempDir dir;
  const ArchiveFile archive(dir.path());
  const ArchiveImage image = readWholeFile(archive.path);
  if (test::kOnWindows) {
    GTEST_SKIP() << kHeldWhileRead;
  }
  ASSERT_EQ(::truncate(archive.path.c_str(), 2 << 20), 0);
  // Only 10 bytes remain past the offset. Size 100 fails while filling the window, before any
  // write; the larger sizes go through the copier.
  for (const std::uint32_t size : {100u, 100000u, 3u << 20}) {
    EntryData source(image);
    SCOPED_TRACE(size);
    try {
      copied(source, dir.file("out"), {{static_cast<std::uint32_t>((2 << 20) - 10), size}});
      ADD_FAILURE() << "nothing raised";
    } catch (const FileException& error) {
      EXPECT_EQ(error.msg(), archive.path + ": No data available");
    }
    // Whatever was written is the start of the range, no more than the cut
    // left.
    const std::string partial = test::readFile(dir.file("out"));
    EXPECT_LE(partial.size(), 10u);
    EXPECT_EQ(partial, archive.bytes.substr((2 << 20) - 10, partial.size()));
  }
}

TEST(EntryDataTest, CopiesAcrossFileSystems) {
  // The kernel's copy between files refuses two file systems; the data must
  // come over all the same.
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no /dev/shm and no copy between files in the system";
#else
  struct statfs shm;
  struct statfs tmp;
  test::TempDir dir;
  if (::statfs("/dev/shm", &shm) != 0 || ::statfs(dir.path().c_str(), &tmp) != 0 ||
      shm.f_type == tmp.f_type) {
    GTEST_SKIP() << "no /dev/shm on another file system than the scratch directory";
  }
  char shmDir[] = "/dev/shm/sorvel-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so the array must be writable.
  ASSERT_NE(::mkdtemp(shmDir), nullptr);
  {
    const ArchiveFile archive(shmDir);
    const ArchiveImage image = readWholeFile(archive.path);
    EntryData source(image);
    // The size is above the window's limit, so the copier is what gets exercised.
    EXPECT_TRUE(copied(source, dir.file("out"), {{1000, (2 << 20) + 3}}) ==
                archive.bytes.substr(1000, (2 << 20) + 3));
    ::unlink(archive.path.c_str());
  }
  ::rmdir(shmDir);
#endif
}

} // namespace
} // namespace sorvel
