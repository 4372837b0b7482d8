// Whole-binary tests of archives read from their file: above 1 MiB only
// the directory is held in memory; small entries come from a window of the
// file, larger ones are copied in the kernel, and entries of 1 MiB or more
// (64 KiB on tmpfs) are filled ahead by worker threads and named in order.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace sorvel {
namespace {

using test::ListedArchive;
using test::Names;
using test::patterned;
using test::RunRow;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

// Archives above 1 MiB keep only their directory in memory: small entries
// come from a window of the file, larger ones are copied in the kernel, and
// entries of 1 MiB or more (64 KiB on tmpfs) are filled ahead by worker
// threads and named in order.

TEST_F(BinaryTest, StreamedArchiveWritesEveryEntryExactly) {
  // Small entries, one copied in the kernel, large ones staged; a large
  // entry whose name comes again later (the later data stays), and one
  // whose name stands as a file already (written in place, same inode).
  ListedArchive archive;
  std::vector<std::pair<std::string, std::string>> expected;
  const auto add = [&](const std::string& name, const std::string& data) {
    archive.add(name, data);
    expected.emplace_back(name, data);
  };
  for (unsigned i = 0; i < 40; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    add(name, patterned(100 + 37 * i, i));
  }
  add("MEDIUM", patterned(100 << 10, 50));
  add("BIG1", patterned((1 << 20) + 1, 51));
  add("TWICE", patterned((1 << 20) + 2, 52));
  add("EXISTS", patterned((1 << 20) + 3, 53));
  add("BIG2", patterned((3 << 20) + 4, 54));
  add("TWICE", patterned((1 << 20) + 5, 55));
  add("LAST", "last");
  test::writeFile(work_.file("EXISTS"), "old contents, longer than nothing");
  struct stat before;
  ASSERT_EQ(::stat(work_.file("EXISTS").c_str(), &before), 0);

  const std::string path = input("streamed.pac", archive.writer.build());
  // Each name once, with the data of its last entry.
  std::map<std::string, std::string> files;
  for (const auto& [name, data] : expected) {
    files[name] = data;
  }
  RunRow row{.args = {path}, .out = kTop + archive.rows() + kBorder, .files = Names{}};
  for (const auto& [name, data] : files) {
    row.files->push_back(name);
    row.contents.emplace_back(name, data);
  }
  expectRow(row);
  struct stat after;
  ASSERT_EQ(::stat(work_.file("EXISTS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(BinaryTest, NothingAfterAFailedEntryIsNamedWhileLargeOnesAreStaged) {
  ListedArchive archive;
  archive.add("BIG1", patterned((1 << 20) + 1, 1))
      .add("BIG2", patterned((1 << 20) + 2, 2))
      .addRecord("BAD", 64 << 20, 16)
      .add("BIG3", patterned((1 << 20) + 3, 3))
      .add("BIG4", patterned((1 << 20) + 4, 4));
  const std::string path = input("fails.pac", archive.writer.build());
  // BIG3 and BIG4 may have been filled, but never got a name.
  expectRow(
      {.args = {path},
       .out = kTop + archive.rows(3) + "catch ArrayBoundsError sorvel(64)\n",
       .status = 1,
       .files = Names{"BIG1", "BIG2"},
       .contents = {{"BIG1", patterned((1 << 20) + 1, 1)}, {"BIG2", patterned((1 << 20) + 2, 2)}}});
}

TEST_F(BinaryTest, EntryNamedLikeTheArchiveItselfLeavesLaterEntriesExact) {
  // The archive lies in the working directory, and an entry overwrites it
  // half-way: what later entries need was taken into memory first, and
  // files staged from the archive meanwhile are not used.
  ListedArchive archive;
  archive.add("BIG1", patterned((1 << 20) + 1, 1))
      .add("SELF.PAC", "the archive's new contents")
      .add("BIG2", patterned((1 << 20) + 2, 2))
      .add("BIG3", patterned((2 << 20) + 3, 3))
      .add("SMALL", patterned(5000, 4));
  test::writeFile(work_.file("SELF.PAC"), archive.writer.build());
#ifdef _WIN32
  // Windows shares an archive being read for reading only: the entry
  // cannot replace it, the run ends there and the archive is unchanged.
  const std::string self = std::string("SELF.PAC") + std::string(5, '\0');
  expectRow(
      {.args = {"SELF.PAC"},
       .out = kTop + archive.rows(2) + "catch Cannot open or create file '" + self + "'\n",
       .status = 1,
       .files = Names{"BIG1", "SELF.PAC"},
       .contents = {{"SELF.PAC", archive.writer.build()}, {"BIG1", patterned((1 << 20) + 1, 1)}}});
  return;
#endif
  expectRow({.args = {"SELF.PAC"},
             .out = kTop + archive.rows() + kBorder,
             .files = Names{"BIG1", "BIG2", "BIG3", "SELF.PAC", "SMALL"},
             .contents = {{"SELF.PAC", "the archive's new contents"},
                          {"BIG1", patterned((1 << 20) + 1, 1)},
                          {"BIG2", patterned((1 << 20) + 2, 2)},
                          {"BIG3", patterned((2 << 20) + 3, 3)},
                          {"SMALL", patterned(5000, 4)}}});
}

} // namespace
} // namespace sorvel
