// Whole-binary tests of filpac extract: the chosen entries, the target
// directory, refused names and data outside the archive, the later of two
// entries with one name, standard output, large archives, the dry run and
// archives that are not whole.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::Names;
using sorvel::test::readFile;
using sorvel::test::RunResult;
using sorvel::test::sampleArchive;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, ExtractsTheChosenEntries) {
  const std::string a = input("a.pac", sampleArchive());
  const struct {
    std::vector<std::string> names;
    Names files;
    std::string err;
    int status;
  } cases[] = {
      {{}, {"DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"}, "", 0},
      {{"NOTES.TXT"}, {"NOTES.TXT"}, "", 0},
      {{"*.TXT"}, {"NOTES.TXT", "README.TXT"}, "", 0},
      {{"?ATA.*", "README.TXT"}, {"DATA.BIN", "README.TXT"}, "", 0},
      {{"[DN]*"}, {"DATA.BIN", "NOTES.TXT"}, "", 0},
      // An entry without data is an empty file.
      {{"EMPTY"}, {"EMPTY"}, "", 0},
      {{"notes.txt", "NOTES.TXT", "*.DOC"},
       {"NOTES.TXT"},
       "filpac: notes.txt: not found in " + a + "\nfilpac: *.DOC: not found in " + a + "\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir target;
    std::vector<std::string> args = {"extract", "-C", target.path(), a};
    args.insert(args.end(), c.names.begin(), c.names.end());
    expectRun(run(args), "", c.err, c.status);
    EXPECT_EQ(target.list(), c.files);
  }
  expectRun(run({"x", a}), "", "", 0);
  EXPECT_EQ(left(), (Names{"DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"}));
  EXPECT_EQ(readFile(work("EMPTY")), "");
  EXPECT_EQ(readFile(work("README.TXT")), "read me\n");
  EXPECT_EQ(readFile(work("DATA.BIN")), std::string("\0\1\2\3", 4));
  EXPECT_EQ(readFile(work("NOTES.TXT")), "notes");
}

TEST_F(FilpacTest, IntoANewOrAnExistingDirectory) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  expectRun(run({"extract", "-C", "new/deeper", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("new/deeper")), Names{"ONE"});
  ASSERT_EQ(::mkdir(work("old").c_str(), 0755), 0);
  writeFile(work("old/KEEP"), "kept");
  expectRun(run({"extract", "--directory", "old", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("old")), (Names{"KEEP", "ONE"}));
  writeFile(work("plain"), "");
  expectRun(run({"extract", "-C", "plain", a}), "", "filpac: plain: Not a directory\n", 1);
  expectRun(run({"extract", "-C", "plain/sub", a}), "", "filpac: plain/sub: Not a directory\n", 1);
  EXPECT_EQ(left(), (Names{"new", "old", "plain"}));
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
  expectRun(run({"extract", a}), "",
            "filpac: .: refused: not a plain file name\n"
            "filpac: ..: refused: not a plain file name\n"
            "filpac: a/b: refused: not a plain file name\n"
            "filpac: a\\\\b: refused: not a plain file name\n"
            "filpac: c:d: refused: not a plain file name\n"
            "filpac: entry 5: refused: not a plain file name\n"
            "filpac: bad\\377: refused: the name is not valid UTF-8\n"
            "filpac: esc\\033[2J: refused: the name holds control characters\n"
            "filpac: PAST: refused: its data lies outside the archive\n"
            "filpac: TAIL: refused: its data lies outside the archive\n",
            1);
  EXPECT_EQ(left(), Names{"OK"});
  EXPECT_EQ(readFile(work("OK")), "9");
}

TEST_F(FilpacTest, TheLaterOfTwoEntriesWithOneNameWins) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SAME", "first")
                                           .add("OTHER", "other")
                                           .add("SAME", "second")
                                           .addRecord("SAME", 5, 0x7FFFFFF0)
                                           .build());
  expectRun(run({"extract", "-v", a}), "OTHER\nSAME\n",
            "filpac: SAME: refused: its data lies outside the archive\n"
            "filpac: SAME: warning: entry 0 is replaced by entry 2 of the same name\n",
            1);
  EXPECT_EQ(left(), (Names{"OTHER", "SAME"}));
  EXPECT_EQ(readFile(work("SAME")), "second");
}

TEST_F(FilpacTest, ToStandardOutputWritesTheDataInOrderAndNothingToDisk) {
  const std::string a = input("a.pac", sampleArchive());
  expectRun(run({"extract", "-O", a}), std::string("read me\n\0\1\2\3notes", 17), "", 0);
  expectRun(run({"extract", "--to-stdout", "-v", a, "NOTES.TXT", "README.TXT"}), "read me\nnotes",
            "README.TXT\nNOTES.TXT\n", 0);
  const std::string bad = input(
      "b.pac", ArchiveWriter().add("A", "a").addRecord("OUT", 9, 1000).add("..", "b").build());
  expectRun(run({"x", "-O", bad}), "ab",
            "filpac: OUT: refused: its data lies outside the archive\n", 1);
  EXPECT_EQ(left(), Names{});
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
  expectRun(run({"extract", "-C", "out", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("out")), (Names{"BIG1", "BIG2", "SMALL"}));
  EXPECT_TRUE(readFile(work("out/BIG1")) == big);
  EXPECT_TRUE(readFile(work("out/BIG2")) == big.substr(5));
  const RunResult out = run({"extract", "-O", a, "SMALL", "BIG2"});
  EXPECT_TRUE(out.out == "small" + big.substr(5));
  expectRun(run({"check", a}), a + ": OK\n", "", 0);
}

TEST_F(FilpacTest, DryRunSaysWhatWouldHappenAndWritesNothing) {
  const std::string a = input("a.pac", sampleArchive());
  writeFile(work("README.TXT"), "old");
  const struct {
    std::vector<std::string> options;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"-n"},
       "would write DATA.BIN\nwould write NOTES.TXT\nwould write EMPTY\n",
       "filpac: README.TXT: exists, not replaced (use --overwrite)\n",
       1},
      {{"--dry-run", "--overwrite"},
       "would replace README.TXT\nwould write DATA.BIN\nwould write NOTES.TXT\nwould write "
       "EMPTY\n",
       "",
       0},
      {{"-n", "--skip-existing", "-C", "missing"},
       "would write README.TXT\nwould write DATA.BIN\nwould write NOTES.TXT\nwould write "
       "EMPTY\n",
       "",
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(a);
    expectRun(run(args), c.out, c.err, c.status);
    EXPECT_EQ(left(), Names{"README.TXT"});
    EXPECT_EQ(readFile(work("README.TXT")), "old");
  }
}

TEST_F(FilpacTest, ExtractReportsAFileThatIsNotAnArchive) {
  const std::string notArchive = input("c.txt", std::string(40, 'x'));
  expectRun(run({"extract", notArchive}), "", "filpac: " + notArchive + ": not a FILPAC archive\n",
            1);
  expectRun(run({"extract", inputs_.file("none")}), "",
            "filpac: " + inputs_.file("none") + ": No such file or directory\n", 1);
}

TEST_F(FilpacTest, ExtractWritesTheEntriesThatFitADirectoryCutShort) {
  const std::string cut =
      input("a.pac", ArchiveWriter().count(2).addRecord("X", 4, 0).build() + std::string(12, '\0'));
  expectRun(run({"extract", cut}), "",
            "filpac: " + cut +
                ": the directory runs past the end of the file: 1 of 2 entries are there\n",
            1);
  EXPECT_EQ(readFile(work("X")), std::string("\2\0FI", 4));
}

} // namespace
} // namespace filpac
