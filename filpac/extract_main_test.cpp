// Whole-binary tests of filpac extract: the chosen entries, the target
// directory, refused names and data outside the archive, the later of two
// entries with one name, standard output, large archives, the dry run and
// archives that are not whole.
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::Names;
using sorvel::test::RunRow;
using sorvel::test::sampleArchive;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, ExtractsTheChosenEntries) {
  const std::string a = input("a.pac", sampleArchive());
  // Each choice into an empty directory of its own, outside the working
  // directory.
  std::deque<TempDir> targets;
  const auto choice = [&](std::vector<std::string> names, Names files, std::string err = "",
                          int status = 0) {
    const std::string& target = targets.emplace_back().path();
    std::vector<std::string> args = {"extract", "-C", target, a};
    args.insert(args.end(), names.begin(), names.end());
    return RunRow{.args = std::move(args),
                  .err = std::move(err),
                  .status = status,
                  .files = std::move(files),
                  .filesIn = target};
  };
  // Windows matches patterns as its file systems compare names
  // (PathMatchSpec): letters in either case, and no bracket expressions.
  RunRow brackets = choice({"[DN]*"}, {"DATA.BIN", "NOTES.TXT"});
  brackets.unavailable = sorvel::test::linuxOnly("Windows matches no bracket expressions");
  const std::string differentCase =
      sorvel::test::kOnWindows ? "" : "filpac: notes.txt: not found in " + a + "\n";
  expectRows({
      choice({}, {"DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"}),
      choice({"NOTES.TXT"}, {"NOTES.TXT"}),
      choice({"*.TXT"}, {"NOTES.TXT", "README.TXT"}),
      choice({"?ATA.*", "README.TXT"}, {"DATA.BIN", "README.TXT"}),
      brackets,
      // An entry without data is an empty file.
      choice({"EMPTY"}, {"EMPTY"}),
      choice({"notes.txt", "NOTES.TXT", "*.DOC"}, {"NOTES.TXT"},
             differentCase + "filpac: *.DOC: not found in " + a + "\n", 1),
      // Into the working directory, by the short name of the command.
      {.args = {"x", a},
       .files = Names{"DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"},
       .contents = {{"EMPTY", ""},
                    {"README.TXT", "read me\n"},
                    {"DATA.BIN", std::string("\0\1\2\3", 4)},
                    {"NOTES.TXT", "notes"}}},
  });
}

TEST_F(FilpacTest, IntoANewOrAnExistingDirectory) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  expectRow(
      {.args = {"extract", "-C", "new/deeper", a}, .files = Names{"ONE"}, .filesIn = "new/deeper"});
  ASSERT_EQ(sorvel::test::makeDirectory(work("old")), 0);
  writeFile(work("old/KEEP"), "kept");
  writeFile(work("plain"), "");
  expectRows({
      {.args = {"extract", "--directory", "old", a},
       .files = Names{"KEEP", "ONE"},
       .filesIn = "old"},
      {.args = {"extract", "-C", "plain", a},
       .err = "filpac: plain: Not a directory\n",
       .status = 1,
       .files = Names{"new", "old", "plain"}},
      {.args = {"extract", "-C", "plain/sub", a},
       .err = "filpac: plain/sub: Not a directory\n",
       .status = 1,
       .files = Names{"new", "old", "plain"}},
  });
}

TEST_F(FilpacTest, RefusedNamesAndDataOutsideTheArchive) {
  ArchiveWriter writer;
  writer.add(".", "1")
      .add("..", "2")
      .add("a/b", "3")
      .add("a\\b", "4")
      .add("c:d", "5")
      .add(std::string("\0HIDDEN", 7), "6")
      .add("bad\xFF", "7")
      .add("esc\x1b[2J", "8")
      .add("OK", "9")
      .addRecord("PAST", 2, 0x7FFFFFFF)
      .addRecord("TAIL", 100, 300);
  const std::string a = input("a.pac", writer.build());
  expectRow({.args = {"extract", a},
             .err = "filpac: .: refused: not a plain file name\n"
                    "filpac: ..: refused: not a plain file name\n"
                    "filpac: a/b: refused: not a plain file name\n"
                    "filpac: a\\\\b: refused: not a plain file name\n"
                    "filpac: c:d: refused: not a plain file name\n"
                    "filpac: entry 5: refused: not a plain file name\n"
                    "filpac: bad\\377: refused: the name is not valid UTF-8\n"
                    "filpac: esc\\033[2J: refused: the name holds control characters\n"
                    "filpac: PAST: refused: its data lies outside the archive\n"
                    "filpac: TAIL: refused: its data lies outside the archive\n",
             .status = 1,
             .files = Names{"OK"},
             .contents = {{"OK", "9"}}});
}

TEST_F(FilpacTest, TheLaterOfTwoEntriesWithOneNameWins) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SAME", "first")
                                           .add("OTHER", "other")
                                           .add("SAME", "second")
                                           .addRecord("SAME", 5, 0x7FFFFFF0)
                                           .build());
  expectRow({.args = {"extract", "-v", a},
             .out = "OTHER\nSAME\n",
             .err = "filpac: SAME: refused: its data lies outside the archive\n"
                    "filpac: SAME: warning: entry 0 is replaced by entry 2 of the same name\n",
             .status = 1,
             .files = Names{"OTHER", "SAME"},
             .contents = {{"SAME", "second"}}});
}

TEST_F(FilpacTest, ToStandardOutputWritesTheDataInOrderAndNothingToDisk) {
  const std::string a = input("a.pac", sampleArchive());
  const std::string bad = input(
      "b.pac", ArchiveWriter().add("A", "a").addRecord("OUT", 9, 1000).add("..", "b").build());
  expectRows({
      {.args = {"extract", "-O", a},
       .out = std::string("read me\n\0\1\2\3notes", 17),
       .files = Names{}},
      {.args = {"extract", "--to-stdout", "-v", a, "NOTES.TXT", "README.TXT"},
       .out = "read me\nnotes",
       .err = "README.TXT\nNOTES.TXT\n",
       .files = Names{}},
      {.args = {"x", "-O", bad},
       .out = "ab",
       .err = "filpac: OUT: refused: its data lies outside the archive\n",
       .status = 1,
       .files = Names{}},
  });
}

TEST_F(FilpacTest, ArchivesAboveAMebibyteAreReadFromTheirFile) {
  // Only their header and directory are held in memory: the data is read
  // from the file, for extract -C, -O and check alike.
  std::string big;
  for (int i = 0; i < (3 << 20); ++i) {
    big.push_back(static_cast<char>(i * 7 + (i >> 12)));
  }
  const std::string a = input(
      "big.pac",
      ArchiveWriter().add("BIG1", big).add("SMALL", "small").add("BIG2", big.substr(5)).build());
  expectRows({
      {.args = {"extract", "-C", "out", a},
       .files = Names{"BIG1", "BIG2", "SMALL"},
       .filesIn = "out",
       .contents = {{"out/BIG1", big}, {"out/BIG2", big.substr(5)}}},
      {.args = {"extract", "-O", a, "SMALL", "BIG2"},
       .out = "small" + big.substr(5),
       .files = Names{"out"}},
      {.args = {"check", a}, .out = a + ": OK\n", .files = Names{"out"}},
  });
}

TEST_F(FilpacTest, DryRunSaysWhatWouldHappenAndWritesNothing) {
  const std::string a = input("a.pac", sampleArchive());
  writeFile(work("README.TXT"), "old");
  // README.TXT stays as it was, and nothing else is made, on every row.
  const auto dryRun = [&](std::vector<std::string> options, std::string out, std::string err = "",
                          int status = 0) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(a);
    return RunRow{.args = std::move(args),
                  .out = std::move(out),
                  .err = std::move(err),
                  .status = status,
                  .files = Names{"README.TXT"},
                  .contents = {{"README.TXT", "old"}}};
  };
  expectRows({
      dryRun({"-n"}, "would write DATA.BIN\nwould write NOTES.TXT\nwould write EMPTY\n",
             "filpac: README.TXT: exists, not replaced (use --overwrite)\n", 1),
      dryRun({"--dry-run", "--overwrite"},
             "would replace README.TXT\nwould write DATA.BIN\nwould write NOTES.TXT\nwould write "
             "EMPTY\n"),
      dryRun({"-n", "--skip-existing", "-C", "missing"},
             "would write README.TXT\nwould write DATA.BIN\nwould write NOTES.TXT\nwould write "
             "EMPTY\n"),
  });
}

TEST_F(FilpacTest, ExtractReportsAFileThatIsNotAnArchive) {
  const std::string notArchive = input("c.txt", std::string(40, 'x'));
  expectRows({
      {.args = {"extract", notArchive},
       .err = "filpac: " + notArchive + ": not a FILPAC archive\n",
       .status = 1,
       .files = Names{}},
      {.args = {"extract", inputs_.file("none")},
       .err = "filpac: " + inputs_.file("none") + ": No such file or directory\n",
       .status = 1,
       .files = Names{}},
  });
}

TEST_F(FilpacTest, ExtractWritesTheEntriesThatFitADirectoryCutShort) {
  const std::string cut =
      input("a.pac", ArchiveWriter().count(2).addRecord("X", 4, 0).build() + std::string(12, '\0'));
  expectRow({.args = {"extract", cut},
             .err = "filpac: " + cut +
                    ": the directory runs past the end of the file: 1 of 2 entries are there\n",
             .status = 1,
             .files = Names{"X"},
             .contents = {{"X", std::string("\2\0FI", 4)}}});
}

} // namespace
} // namespace filpac
