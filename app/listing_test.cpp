// Whole-binary tests of sorvel's listing: the table it prints for each
// archive, where a directory or an entry stops the archive's run, and that
// each entry is written after its row and before the next one; the exact
// bytes of standard output and standard error, the exit status and the
// files left behind.
#include "archive/archive_layout.h"
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::kEmptyTable;
using test::ListedArchive;
using test::Names;
using test::nuls;
using test::patterned;
using test::RunOptions;
using test::RunResult;
using test::RunRow;
using test::TempDir;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, NoPathsWritesNothing) {
  expectRow({.files = Names{}});
}

TEST_F(BinaryTest, EmptyArchiveAndFileWithoutSignature) {
  const std::string empty = input("empty.pac", ArchiveWriter().build());
  const std::string other = input("other.bin", std::string(64, 'z'));
  expectRow({.args = {empty, other, empty}, .out = kEmptyTable + kEmptyTable, .files = Names{}});
}

TEST_F(BinaryTest, ShortAndEmptyFilesFailAtSite37) {
  const std::string empty = input("zero", "");
  const std::string shorter = input("fifteen", std::string("\0\0FILPACver1.0", 15));
  expectRow({.args = {empty, shorter},
             .out = "catch ArrayBoundsError sorvel(37)\ncatch ArrayBoundsError sorvel(37)\n",
             .status = 1,
             .files = Names{}});
}

TEST_F(BinaryTest, CountLargerThanDirectory) {
  const std::string bytes = ArchiveWriter().count(3).addRecord("A", 0, 0x10).build();
  expectRow({.args = {input("a.pac", bytes)},
             .out = kTop + "| 0x000010 |     0 | A" + nuls(12) + " |\n" +
                    "catch ArrayBoundsError sorvel(51)\n",
             .status = 1,
             .files = Names{}});
}

TEST_F(BinaryTest, InvalidNameContinuesOnTheSameLine) {
  const std::string bytes = ArchiveWriter().addRecord("AB\xE9XYZ", 0, 0).build();
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRow({.args = {input("a.pac", bytes), next},
             .out = kTop + "| 0x000000 |     0 | ABcatch 4invalid UTF-8 sequence\n" + kEmptyTable,
             .status = 1,
             .files = Names{}});
}

TEST_F(BinaryTest, ListsEveryEntryAndWritesTheLastOfEachName) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file name cannot hold a control character, and an entry's "
                  "twelfth name byte here is its size's third byte, 0x01";
#endif
  std::string binary;
  for (int i = 0; i < 70000; ++i) {
    binary.push_back(static_cast<char>(i % 251));
  }
  ArchiveWriter writer;
  writer.add("README.TXT", "hello\r\nworld\n")
      .add("FIRST", "old data")
      .addRecord("NOTHING", 0, 0xFFFFFF00)
      .add("TWELVE.CHARS", binary) // size between 2^16 and 2^17 - 1
      .add("FIRST", "new");
  // The data starts after five records, at 16 + 32 * 5 = 0xb0.
  expectRow(
      {.args = {input("a.pac", writer.build())},
       .out = kTop + "| 0x0000b0 |    13 | README.TXT" + nuls(3) + " |\n" +
              "| 0x0000bd |     8 | FIRST" + nuls(8) + " |\n" + "| 0xffffff00 |     0 | NOTHING" +
              nuls(6) + " |\n" + "| 0x0000c5 | 70000 | TWELVE.CHARS\x01 |\n" +
              "| 0x011235 |     3 | FIRST" + nuls(8) + " |\n" + kBorder,
       .files = Names{"FIRST", "README.TXT", "TWELVE.CHARS\x01"},
       .contents = {
           {"README.TXT", "hello\r\nworld\n"}, {"FIRST", "new"}, {"TWELVE.CHARS\x01", binary}}});
}

TEST_F(BinaryTest, FailedExtractionEndsOnlyItsArchive) {
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .add("KEPT", "kept")
                                               .add("..\\a", "refused")
                                               .add("NEVER", "not reached")
                                               .build());
  const std::string past = input("past.pac", ArchiveWriter().addRecord("PAST", 100, 40).build());
  const std::string good = input("good.pac", ArchiveWriter().add("GOOD", "good").build());
  expectRow({.args = {bad, past, good},
             .out = kTop + "| 0x000070 |     4 | KEPT" + nuls(9) + " |\n" +
                    "| 0x000074 |     7 | ..\\a" + nuls(9) + " |\n" +
                    "catch Cannot open or create file '..\\a" + nuls(9) + "'\n" + kTop +
                    "| 0x000028 |   100 | PAST" + nuls(9) + " |\n" +
                    "catch ArrayBoundsError sorvel(64)\n" + kTop + "| 0x000030 |     4 | GOOD" +
                    nuls(9) + " |\n" + kBorder,
             .status = 1,
             .files = Names{"GOOD", "KEPT"},
             .contents = {{"GOOD", "good"}, {"KEPT", "kept"}}});
}

TEST_F(BinaryTest, ByteTwelveAfterTheNulIsPaddingNotText) {
  // A 9 MiB entry: byte 12 of its record, bits 16 to 23 of the size, is
  // 0x90, which is no UTF-8 text, but follows the NUL that ends the name.
  const std::string big(9 << 20, 'b');
  const std::string a = input("big.pac", ArchiveWriter().add("BIG.BIN", big).build());
  // An empty name whose byte 12 is 0xB7: refused, and its "catch " line
  // carries the byte as stored, so the run goes on.
  const std::string empty = input("empty.pac", ArchiveWriter().addRecord("", 0xB70001, 0).build());
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRow({.args = {a, empty, next},
             .out = kTop + "| 0x000030 | 9437184 | BIG.BIN" + nuls(5) + "\x90 |\n" + kBorder +
                    kTop + "| 0x000000 | 11993089 | " + nuls(12) + "\xB7 |\n" +
                    "catch Cannot open or create file '" + nuls(12) + "\xB7'\n" + kEmptyTable,
             .status = 1,
             .files = Names{"BIG.BIN"},
             .contents = {{"BIG.BIN", big}}});
}

TEST_F(BinaryTest, DataAtOrPastTheEndCreatesNothingAndKeepsWhatIsThere) {
  test::writeFile(work_.file("KEPT"), "earlier content");
  const std::string at = input(
      "at.pac",
      ArchiveWriter().addRecord("KEPT", 1, static_cast<std::uint32_t>(directoryEnd(1))).build());
  const std::string far = input("far.pac", ArchiveWriter().addRecord("FAR", 1, 0xFFFFFF00).build());
  expectRow({.args = {at, far},
             .out = kTop + "| 0x000030 |     1 | KEPT" + nuls(9) + " |\n" +
                    "catch ArrayBoundsError sorvel(64)\n" + kTop + "| 0xffffff00 |     1 | FAR" +
                    nuls(10) + " |\ncatch ArrayBoundsError sorvel(64)\n",
             .status = 1,
             .files = Names{"KEPT"},
             .contents = {{"KEPT", "earlier content"}}});
}

TEST_F(BinaryTest, ExitStatusSaysWhetherEveryPathWasHandled) {
  const std::string good = input("good.pac", ArchiveWriter().add("G", "g").build());
  const std::string table = kTop + "| 0x000030 |     1 | G" + nuls(12) + " |\n" + kBorder;
  const std::string missing = inputs_.file("missing.pac");
  expectRows({
      {.args = {good, good}, .out = table + table, .files = Names{"G"}},
      // A failed path in the middle: the others are still processed.
      {.args = {good, missing, good},
       .out = table + "catch " + missing + ": No such file or directory\n" + table,
       .status = 1,
       .files = Names{"G"}},
  });
}

TEST_F(BinaryTest, SampleArchiveGivesItsDocumentedOutput) {
  const std::string sample = std::string(SORVEL_SOURCE_DIR) + "/examples/sample.pac";
  expectRow({.args = {sample},
             .out = test::readFile(std::string(SORVEL_SOURCE_DIR) + "/examples/sample.expected"),
             .files = Names{"NOTES.TXT", "README.TXT", "SQUARES.BIN"}});
  EXPECT_EQ(test::readFile(work_.file("README.TXT")).substr(0, 43),
            "This file came out of examples/sample.pac.\n");
}

TEST_F(BinaryTest, LargestDirectoryListsAndExtractsEveryEntry) {
  if (test::underWine()) {
    GTEST_SKIP() << "creating 65535 files under Wine takes minutes";
  }
  ArchiveWriter writer;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%05u", i);
    names.emplace_back(name);
    writer.add(name, std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
  }
  std::string expected = kTop;
  std::uint32_t offset = 16 + 32 * 65535;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "| 0x%06x | %5u | ", offset, 1 + i % 3);
    expected += row + names[i] + nuls(7) + " |\n";
    offset += 1 + i % 3;
  }
  expected += kBorder;
  RunRow row{.args = {input("many.pac", writer.build())}, .out = expected, .files = names};
  for (std::uint32_t i = 0; i < 65535; i += 997) {
    row.contents.emplace_back(names[i], std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
  }
  expectRow(row);
}

TEST_F(BinaryTest, ExtractsEachEntryAfterItsRowAndBeforeTheNextRow) {
  // The order shows where an entry fails: with a directory standing at the
  // name of entry N, the run prints the rows up to N's, then N's failure,
  // and leaves exactly the files of the entries before N. An entry written
  // before its row, or after later rows, shows up as a row too many or too
  // few, or as a file that should not be there. Both ways of reading the
  // archive: held in memory, and from its file (over 1 MiB, with its large
  // entries staged ahead by worker threads).
  for (const bool streamed : {false, true}) {
    ListedArchive archive;
    const std::size_t large = streamed ? (1 << 20) + 7 : 70000;
    archive.add("ONE", "1")
        .add("TWO", patterned(large, 2))
        .addRecord("NONE", 0, 0xFFFFFF00) // size 0: nothing written, nothing to fail
        .add("THREE", patterned(large + 1, 3))
        .add("FOUR", patterned(large + 2, 4))
        .add("FIVE", "5");
    const std::string a = input("order.pac", archive.writer.build());
    for (std::size_t blocked = 0; blocked < archive.entries.size(); ++blocked) {
      const TempDir here;
      const std::string& name = archive.entries[blocked].name;
      ASSERT_TRUE(std::filesystem::create_directory(here.path() + "/" + name));
      RunOptions options;
      options.args = {a};
      options.cwd = here.path();
      SCOPED_TRACE(std::string("blocked ") + name + (streamed ? ", streamed" : ", in memory"));
      const RunResult result = runWith(options);
      if (archive.entries[blocked].size == 0) {
        expectLeft(result, {.out = kTop + archive.rows() + kBorder,
                            .files = Names{"FIVE", "FOUR", "NONE", "ONE", "THREE", "TWO"},
                            .filesIn = here.path()});
        continue;
      }
      std::string raw = name;
      raw.resize(12, '\0');
      raw.push_back(static_cast<char>(archive.entries[blocked].size >> 16 & 0xFF));
      Names files;
      for (std::size_t i = 0; i <= blocked; ++i) {
        if (i == blocked || archive.entries[i].size != 0) {
          files.push_back(archive.entries[i].name);
        }
      }
      std::sort(files.begin(), files.end());
      expectLeft(result, {.out = kTop + archive.rows(blocked + 1) +
                                 "catch Cannot open or create file '" + raw + "'\n",
                          .status = 1,
                          .files = files,
                          .filesIn = here.path()});
    }
  }
}

} // namespace
} // namespace sorvel
