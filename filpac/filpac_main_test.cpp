// Whole-binary tests of filpac: run the executable on archives built in code
// and compare the exact bytes of standard output and standard error, the
// exit status and the files left behind.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Json = nlohmann::json;

// Follows the message of a usage error, status 2. Failures with status 1, such as an unreadable
// archive, come without it.
const std::string kHint = "Try 'filpac --help' for more information.\n";

// Archives are written to inputs_ and the program runs inside work_, two separate directories. So
// left() shows only what the program wrote or the test itself put there, and an archive never
// appears among the extracted files.
class FilpacTest : public ::testing::Test {
protected:
  // An empty optional and an empty string differ for stdinBytes: the first supplies no input, the
  // second an input of zero bytes. Tests that need a size limit or a terminal fill in RunOptions
  // themselves.
  RunResult run(std::vector<std::string> args, std::optional<std::string> stdinBytes = {},
                bool stdinPipe = false,
                sorvel::test::StdoutMode stdoutMode = sorvel::test::StdoutMode::kCapture) {
    RunOptions options;
    options.args = std::move(args);
    // Relative arguments such as -C new/deeper, and extraction without -C, resolve against this
    // directory.
    options.cwd = work_.path();
    options.stdinBytes = std::move(stdinBytes);
    options.stdinPipe = stdinPipe;
    options.stdoutMode = stdoutMode;
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  // An archive file outside the working directory; returns its path.
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    writeFile(path, bytes);
    return path;
  }
  std::string work(const std::string& name) const { return work_.file(name); }
  // Names at the top level only, in alphabetical order: after extracting into new/deeper, the
  // listing holds just "new".
  std::vector<std::string> left() const { return work_.list(); }

  TempDir inputs_;
  TempDir work_;
};

using Names = std::vector<std::string>;

// Three entries with data and one without.
std::string sampleArchive() {
  // add() stores data and points its record at it, while addRecord() writes the given size and
  // offset and stores nothing. With a 16-byte header and 32-byte records, the data of four records
  // starts at 16 + 4 * 32 = 144, or 0x90. The explicit length 4 is needed because DATA.BIN begins
  // with a zero byte, where a plain literal would end.
  return ArchiveWriter()
      .add("README.TXT", "read me\n")
      .add("DATA.BIN", std::string("\0\1\2\3", 4))
      .add("NOTES.TXT", "notes")
      .addRecord("EMPTY", 0, 0)
      .build();
}

// ---- command line ----------------------------------------------------------

TEST_F(FilpacTest, UsageErrorsGiveStatusTwoAndAHint) {
  const std::string a = input("a.pac", sampleArchive());
  // Each row pairs a command line with its first line on standard error. An unknown subcommand
  // counts as an unexpected argument, and excluded pairs of options are refused although the
  // archive itself is good.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "filpac: A subcommand is required\n"},
      {{"--bogus"}, "filpac: The following argument was not expected: --bogus\n"},
      {{"unpack", a}, "filpac: The following argument was not expected: unpack\n"},
      {{"list"}, "filpac: ARCHIVE is required\n"},
      {{"check", "--json"}, "filpac: ARCHIVE is required\n"},
      {{"extract"}, "filpac: ARCHIVE is required\n"},
      {{"list", "--strict", a}, "filpac: The following argument was not expected: --strict\n"},
      {{"extract", a, "-C"}, "filpac: --directory: 1 required DIR missing\n"},
      {{"extract", "--overwrite", "--skip-existing", a},
       "filpac: --overwrite excludes --skip-existing\n"},
      {{"extract", "-O", "-n", a}, "filpac: --to-stdout excludes --dry-run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    expectRun(run(c.args), "", c.err + kHint, 2);
  }
  // Checked once after all rows: the rows that name a readable archive for extract must be refused
  // before anything is written.
  EXPECT_EQ(left(), Names{});
}

TEST_F(FilpacTest, HelpAndVersion) {
  expectRun(run({"--version"}), "filpac 1.0.0\n", "", 0);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"}, {"Usage: filpac [OPTIONS] SUBCOMMAND", "list, l", "extract, x", "check"}},
      {{"-h"}, {"Usage: filpac [OPTIONS] SUBCOMMAND"}},
      {{"list", "--help"}, {"Usage: filpac list [OPTIONS] ARCHIVE...", "--json"}},
      {{"l", "--help"}, {"Usage: filpac list"}},
      {{"extract", "--help"},
       {"Usage: filpac extract [OPTIONS] ARCHIVE [NAME...]", "-C,--directory DIR", "--overwrite",
        "--skip-existing", "-O,--to-stdout", "-n,--dry-run", "-v,--verbose"}},
      {{"x", "--help"}, {"Usage: filpac extract"}},
      {{"check", "--help"}, {"Usage: filpac check [OPTIONS] ARCHIVE...", "--json", "--strict"}},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only these fragments are required, so the wording around them can change without breaking
    // the test. A miss prints the whole help text.
    for (const std::string& mention : c.mentions) {
      EXPECT_NE(result.out.find(mention), std::string::npos) << mention << " in\n" << result.out;
    }
  }
}

// ---- list ------------------------------------------------------------------

TEST_F(FilpacTest, ListsInAlignedColumnsWithATotal) {
  const std::string a = input("a.pac", sampleArchive());
  // The size column is as wide as the total.
  expectRun(run({"list", a}),
            " 8  0x000090  README.TXT\n"
            " 4  0x000098  DATA.BIN\n"
            " 5  0x00009c  NOTES.TXT\n"
            " 0  0x000000  EMPTY\n"
            "17  total\n",
            "", 0);
  // The largest offset, 0x1234567, has seven hex digits, so the whole column is padded to seven;
  // the sample above shows the minimum of six. The total 70003 sets the width of the sizes, and an
  // empty name still keeps its two separating spaces.
  const std::string wide = input("wide.pac", ArchiveWriter()
                                                 .addRecord("FAR", 70000, 0x1234567)
                                                 .addRecord("NEAR", 3, 0x10)
                                                 .addRecord("", 0, 0)
                                                 .build());
  expectRun(run({"l", wide}),
            "70000  0x1234567  FAR\n"
            "    3  0x0000010  NEAR\n"
            "    0  0x0000000  \n"
            "70003  total\n",
            "", 0);
}

TEST_F(FilpacTest, ListEscapesNamesAsTarDoes) {
  // Eight records put the data at 16 + 8 * 32 = 272, or 0x110, and one byte per entry moves the
  // offset by one. Valid UTF-8 passes unchanged, while control bytes without a short escape become
  // three octal digits. The last name is valid UTF-8 too, but C2 9B encodes a control character,
  // so both of its bytes are escaped.
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("a\nb", "1")
                                           .add("\x1b[2J\x07", "2")
                                           .add("tab\there", "3")
                                           .add("back\\slash", "4")
                                           .add("del\x7f", "5")
                                           .add("\xC3\xA9t\xC3\xA9", "6")
                                           .add("bad\xFF", "7")
                                           .add("c1\xC2\x9B", "8")
                                           .build());
  expectRun(run({"list", a}),
            "1  0x000110  a\\nb\n"
            "1  0x000111  \\033[2J\\a\n"
            "1  0x000112  tab\\there\n"
            "1  0x000113  back\\\\slash\n"
            "1  0x000114  del\\177\n"
            "1  0x000115  \xC3\xA9t\xC3\xA9\n"
            "1  0x000116  bad\\377\n"
            "1  0x000117  c1\\302\\233\n"
            "8  total\n",
            "", 0);
}

TEST_F(FilpacTest, ListsSeveralArchivesAndGoesOnAfterAFailure) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  const std::string b = input("b.pac", ArchiveWriter().build());
  // Forty bytes are enough for a header, so this file fails on its contents; the six bytes of
  // d.pac fail on length alone. The two cases have different messages.
  const std::string notArchive = input("c.txt", std::string(40, 'x'));
  const std::string shortFile = input("d.pac", "FILPAC");
  const std::string missing = inputs_.file("missing.pac");
  // The count promises three records; two fit.
  const std::string cut =
      input("e.pac", ArchiveWriter().count(3).addRecord("X", 1, 0).addRecord("Y", 2, 0).build());
  // The cut archive has 16 + 2 * 32 = 80 bytes where three records need 112. Its two whole records
  // are still listed, with the complaint on standard error. Files that cannot be listed leave
  // neither a heading nor a blank line on standard output, and a single failure makes the status
  // 1.
  expectRun(run({"list", a, missing, b, notArchive, shortFile, cut}),
            a + ":\n1  0x000030  ONE\n1  total\n\n" + b + ":\n0  total\n\n" + cut +
                ":\n1  0x000000  X\n2  0x000000  Y\n3  total\n",
            "filpac: " + missing + ": No such file or directory\n" + "filpac: " + notArchive +
                ": not a FILPAC archive\n" + "filpac: " + shortFile +
                ": not a FILPAC archive (shorter than its 16-byte header)\n" + "filpac: " + cut +
                ": the directory runs past the end of the file: 2 of 3 entries are there\n",
            1);
}

TEST_F(FilpacTest, ListJsonIsOneObjectPerArchive) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("README.TXT", "read me\n")
                                           .add("q\"\\\n\x1b", "x")
                                           .add("bad\xFF", "y")
                                           .addRecord("TWELVE.CHARS", 0x10000, 0)
                                           .build());
  const std::string b = input("b.pac", ArchiveWriter().build());
  const RunResult result = run({"list", "--json", a, b});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::vector<Json> lines;
  std::size_t start = 0;
  // After the loop start stands just behind the last newline, so it equals the output's size only
  // if the last line is terminated too.
  for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(Json::parse(result.out.substr(start, end - start)));
  }
  EXPECT_EQ(start, result.out.size()) << "every line ends";
  ASSERT_EQ(lines.size(), 2u);
  // Offsets are decimal here: 16 + 4 * 32 = 144, then 152 and 153. JSON text must be Unicode, so
  // the byte FF turns into U+FFFD instead of an octal escape. The size 0x10000 adds a 13th
  // character, U+0001, to a name that already fills twelve. The path is pasted in unescaped, so it
  // must hold no quote or backslash.
  EXPECT_EQ(lines[0], Json::parse(R"({"archive": ")" + a + R"(", "entries": [
      {"name": "README.TXT", "size": 8, "offset": 144},
      {"name": "q\"\\\n\u001b", "size": 1, "offset": 152},
      {"name": "bad\ufffd", "size": 1, "offset": 153},
      {"name": "TWELVE.CHARS\u0001", "size": 65536, "offset": 0}]})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"archive": ")" + b + R"(", "entries": []})"));
}

TEST_F(FilpacTest, DashReadsStandardInput) {
  const std::string bytes = ArchiveWriter().add("ONE", "1").build();
  expectRun(run({"list", "-"}, bytes), "1  0x000030  ONE\n1  total\n", "", 0);
  // The path "-" works for extract as well, and the entries land in the working directory as
  // usual.
  expectRun(run({"extract", "-v", "-"}, bytes), "ONE\n", "", 0);
  EXPECT_EQ(readFile(work("ONE")), "1");
  // Through a pipe, larger than a pipe holds at once, read to its end.
  const std::string big(300000, 'b');
  const std::string piped = ArchiveWriter().add("BIG", big).add("TWO", "2").build();
  expectRun(run({"check", "-"}, piped, true), "-: OK\n", "", 0);
  expectRun(run({"extract", "-C", "piped", "-"}, piped, true), "", "", 0);
  EXPECT_EQ(readFile(work("piped/BIG")), big);
  EXPECT_EQ(readFile(work("piped/TWO")), "2");
  // An empty pipe is an archive that is too short, not a failure to read, and is reported under
  // the name "-".
  expectRun(run({"list", "-"}, "", true), "",
            "filpac: -: not a FILPAC archive (shorter than its 16-byte header)\n", 1);
}

// ---- extract ---------------------------------------------------------------

TEST_F(FilpacTest, ExtractsTheChosenEntries) {
  const std::string a = input("a.pac", sampleArchive());
  // Names are shell patterns matched with regard to case, so notes.txt finds nothing although
  // NOTES.TXT exists. A pattern without a match costs the status but does not stop the other
  // patterns from being extracted. The files column is in alphabetical order, not archive order.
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
    // A new directory for each row, so that files from an earlier row neither stand in the way nor
    // show up in the listing.
    TempDir target;
    std::vector<std::string> args = {"extract", "-C", target.path(), a};
    args.insert(args.end(), c.names.begin(), c.names.end());
    expectRun(run(args), "", c.err, c.status);
    EXPECT_EQ(target.list(), c.files);
  }
  expectRun(run({"x", a}), "", "", 0);
  // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces; a list of one name needs none.
  EXPECT_EQ(left(), (Names{"DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"}));
  EXPECT_EQ(readFile(work("EMPTY")), "");
  EXPECT_EQ(readFile(work("README.TXT")), "read me\n");
  EXPECT_EQ(readFile(work("DATA.BIN")), std::string("\0\1\2\3", 4));
  EXPECT_EQ(readFile(work("NOTES.TXT")), "notes");
}

TEST_F(FilpacTest, IntoANewOrAnExistingDirectory) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  // Neither new nor deeper exists yet, so both levels must be created.
  expectRun(run({"extract", "-C", "new/deeper", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("new/deeper")), Names{"ONE"});
  ASSERT_EQ(::mkdir(work("old").c_str(), 0755), 0);
  writeFile(work("old/KEEP"), "kept");
  expectRun(run({"extract", "--directory", "old", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("old")), (Names{"KEEP", "ONE"}));
  writeFile(work("plain"), "");
  // An ordinary file blocks the way both as the target itself and as the parent of a target. The
  // message names the path as it was given, and the final listing shows that nothing was added.
  expectRun(run({"extract", "-C", "plain", a}), "", "filpac: plain: Not a directory\n", 1);
  expectRun(run({"extract", "-C", "plain/sub", a}), "", "filpac: plain/sub: Not a directory\n", 1);
  EXPECT_EQ(left(), (Names{"new", "old", "plain"}));
}

TEST_F(FilpacTest, ExistingFilesFollowThePolicy) {
  const std::string a = input("a.pac", ArchiveWriter().add("A", "new a").add("B", "new b").build());
  // Only A exists beforehand, and B is expected in all three rows, so a refusal for A must not end
  // the run. Leaving A alone is a failure by default but a success when --skip-existing asks for
  // it.
  const struct {
    std::vector<std::string> options;
    std::string a;
    std::string err;
    int status;
  } cases[] = {
      {{}, "old", "filpac: A: exists, not replaced (use --overwrite)\n", 1},
      {{"--overwrite"}, "new a", "", 0},
      {{"--skip-existing"}, "old", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    TempDir target;
    writeFile(target.file("A"), "old");
    std::vector<std::string> args = {"extract", "-C", target.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(a);
    expectRun(run(args), "", c.err, c.status);
    EXPECT_EQ(target.list(), (Names{"A", "B"}));
    EXPECT_EQ(readFile(target.file("A")), c.a);
    EXPECT_EQ(readFile(target.file("B")), "new b");
  }
}

// What stands at a name is never written through: a link is replaced, not
// followed, a FIFO is never opened (nothing hangs), a directory stays.
TEST_F(FilpacTest, HostileObjectsAtTheTarget) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SYMLINK", "data 1")
                                           .add("HARDLINK", "data 2")
                                           .add("FIFO", "data 3")
                                           .add("DIR", "data 4")
                                           .build());
  // The -v row stands for the default policy and prints no names, since no entry gets written.
  // Even --overwrite does not remove a directory, which makes its status 1, while --skip-existing
  // passes over the directory silently like the rest.
  const struct {
    std::string option;
    std::string err;
    int status;
    bool replaced;
  } cases[] = {
      {"--overwrite", "filpac: DIR: a directory stands at this name, not replaced\n", 1, true},
      {"--skip-existing", "", 0, false},
      {"-v",
       "filpac: SYMLINK: exists, not replaced (use --overwrite)\n"
       "filpac: HARDLINK: exists, not replaced (use --overwrite)\n"
       "filpac: FIFO: exists, not replaced (use --overwrite)\n"
       "filpac: DIR: a directory stands at this name, not replaced\n",
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir outside;
    TempDir target;
    writeFile(outside.file("victim"), "victim");
    ASSERT_EQ(::symlink(outside.file("victim").c_str(), target.file("SYMLINK").c_str()), 0);
    // HARDLINK and victim are one inode, so writing into the existing file instead of putting a
    // new one in its place would change victim as well. A hard link also requires both directories
    // to be on the same file system.
    ASSERT_EQ(::link(outside.file("victim").c_str(), target.file("HARDLINK").c_str()), 0);
    ASSERT_EQ(::mkfifo(target.file("FIFO").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(target.file("DIR").c_str(), 0755), 0);
    expectRun(run({"extract", c.option, "-C", target.path(), a}), "", c.err, c.status);
    EXPECT_EQ(readFile(outside.file("victim")), "victim");
    EXPECT_EQ(target.list(), (Names{"DIR", "FIFO", "HARDLINK", "SYMLINK"}));
    struct stat st;
    // lstat looks at the link itself. stat would follow SYMLINK to victim and report a regular
    // file even when nothing had been replaced.
    ASSERT_EQ(::lstat(target.file("SYMLINK").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    ASSERT_EQ(::lstat(target.file("FIFO").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    ASSERT_EQ(::lstat(target.file("DIR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readFile(target.file("HARDLINK")), c.replaced ? "data 2" : "victim");
    // The FIFO may be read only once a regular file has taken its place; opening a FIFO for
    // reading waits for a writer, and there is none.
    if (c.replaced) {
      EXPECT_EQ(readFile(target.file("SYMLINK")), "data 1");
      EXPECT_EQ(readFile(target.file("FIFO")), "data 3");
    }
  }
}

TEST_F(FilpacTest, OverwriteKeepsTheVerboseOptionApart) {
  // -v in the table above is the default policy; here -v and --overwrite
  // together name each file as it is written.
  const std::string a = input("a.pac", ArchiveWriter().add("A", "1").add("B", "2").build());
  // A is replaced and B is new, yet -v names both in the same way.
  writeFile(work("A"), "old");
  expectRun(run({"extract", "-v", "--overwrite", a}), "A\nB\n", "", 0);
  EXPECT_EQ(readFile(work("A")), "1");
}

TEST_F(FilpacTest, RefusedNamesAndDataOutsideTheArchive) {
  // Eleven records and nine data bytes make a file of 16 + 11 * 32 + 9 = 377 bytes. PAST starts
  // far behind that end. TAIL starts inside the file but would run to 300 + 100 = 400, so the end
  // of the data has to be checked as well as its start.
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
  // The name that begins with a zero byte reads as empty, so the message gives the entry's index,
  // 5, instead. The other names are escaped as in list, which turns one backslash into two. OK is
  // written although entries before and after it are refused.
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
  // Entry 3 comes last but is refused, so it does not count as the later one: entry 2 wins over
  // entry 0. SAME is written once, at the place of entry 2, which is why OTHER comes first.
  expectRun(run({"extract", "-v", a}), "OTHER\nSAME\n",
            "filpac: SAME: refused: its data lies outside the archive\n"
            "filpac: SAME: warning: entry 0 is replaced by entry 2 of the same name\n",
            1);
  EXPECT_EQ(left(), (Names{"OTHER", "SAME"}));
  EXPECT_EQ(readFile(work("SAME")), "second");
}

TEST_F(FilpacTest, ToStandardOutputWritesTheDataInOrderAndNothingToDisk) {
  const std::string a = input("a.pac", sampleArchive());
  // The 17 bytes are 8 + 4 + 5, and EMPTY adds none. The length must be given because the data
  // holds a zero byte.
  expectRun(run({"extract", "-O", a}), std::string("read me\n\0\1\2\3notes", 17), "", 0);
  // The output follows the order in the archive, not that of the arguments. Standard output
  // carries the data here, so the names from -v move to standard error.
  expectRun(run({"extract", "--to-stdout", "-v", a, "NOTES.TXT", "README.TXT"}), "read me\nnotes",
            "README.TXT\nNOTES.TXT\n", 0);
  const std::string bad = input(
      "b.pac", ArchiveWriter().add("A", "a").addRecord("OUT", 9, 1000).add("..", "b").build());
  // With -O no file is created, so the name ".." is no reason to refuse and its data "b" is
  // written. Data outside the archive is still refused.
  expectRun(run({"x", "-O", bad}), "ab",
            "filpac: OUT: refused: its data lies outside the archive\n", 1);
  EXPECT_EQ(left(), Names{});
}

TEST_F(FilpacTest, ArchivesAboveAMebibyteAreReadFromTheirFile) {
  // Only their header and directory are held in memory: the data is read
  // from the file, for extract -C, -O and check alike.
  std::string big;
  // The shifted term changes the pattern every 4096 bytes: byte 0 is 0, while byte 4096 is 1.
  // Without it the data would repeat every 256 bytes, and a block read from the wrong place could
  // pass unnoticed.
  for (int i = 0; i < (3 << 20); ++i) {
    big.push_back(static_cast<char>(i * 7 + (i >> 12)));
  }
  // Dropping five bytes makes BIG2 differ from BIG1 at each position, by 35 modulo 256 within a
  // block, so mixing up the two entries would show.
  const std::string a = input(
      "big.pac",
      ArchiveWriter().add("BIG1", big).add("SMALL", "small").add("BIG2", big.substr(5)).build());
  expectRun(run({"extract", "-C", "out", a}), "", "", 0);
  EXPECT_EQ(sorvel::test::listDirectory(work("out")), (Names{"BIG1", "BIG2", "SMALL"}));
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of data, as EXPECT_EQ
  // would.
  EXPECT_TRUE(readFile(work("out/BIG1")) == big);
  EXPECT_TRUE(readFile(work("out/BIG2")) == big.substr(5));
  const RunResult out = run({"extract", "-O", a, "SMALL", "BIG2"});
  EXPECT_TRUE(out.out == "small" + big.substr(5));
  expectRun(run({"check", a}), a + ": OK\n", "", 0);
}

TEST_F(FilpacTest, DryRunSaysWhatWouldHappenAndWritesNothing) {
  const std::string a = input("a.pac", sampleArchive());
  writeFile(work("README.TXT"), "old");
  // The first two rows predict what the same options would do in earnest, including the refusal
  // and its status 1. In the last row the target directory does not exist, so README.TXT meets no
  // old file there and counts as a plain write.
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
    // The rows share one directory because none of them may change it. This also shows that the
    // dry run did not create the directory "missing".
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
  // The file has 16 + 32 + 12 = 60 bytes, so the second record is cut off after 12 of its 32
  // bytes.
  const std::string cut =
      input("a.pac", ArchiveWriter().count(2).addRecord("X", 4, 0).build() + std::string(12, '\0'));
  expectRun(run({"extract", cut}), "",
            "filpac: " + cut +
                ": the directory runs past the end of the file: 1 of 2 entries are there\n",
            1);
  // Offset 0 points X at the header itself: the count 2 as a two-byte little-endian number, then
  // the first two letters of the signature.
  EXPECT_EQ(readFile(work("X")), std::string("\2\0FI", 4));
}

// The temporary that met the full disk goes; the entries before and after it
// are written whole.
TEST_F(FilpacTest, AFullDiskLeavesNoHalfWrittenFile) {
  const sorvel::test::MountNamespace& mountNamespace = sorvel::test::mountNamespace();
  const std::string& unshare = mountNamespace.prefix;
  if (unshare.empty()) {
    GTEST_SKIP() << "no mount namespace: " << mountNamespace.refusals;
  }
  // The file system mounted below holds 65536 bytes: room for SMALL and AFTER, but not for BIG.
  const std::string small(10000, 's');
  const std::string big(200000, 'b');
  const std::string a = input(
      "a.pac", ArchiveWriter().add("SMALL", small).add("BIG", big).add("AFTER", "after").build());
  // The mount is visible only inside the namespace, so the script has to bring all results over
  // into copy, where this process can read them.
  TempDir mount;
  TempDir copy;
  // The script sits between double quotes for an outer shell, so the backslash saves $? for the
  // inner one, where it is the exit status of filpac. The semicolon after it lets the copying go
  // on after the expected failure. ls -A lists dot files too, so a leftover hidden temporary would
  // appear.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs '" + mount.path() + "' && '" + FILPAC_BINARY +
      "' extract -v -C '" + mount.path() + "' '" + a + "' > '" + copy.file("stdout") + "' 2> '" +
      copy.file("stderr") + "'; echo \\$? > '" + copy.file("status") + "'; ls -A '" + mount.path() +
      "' > '" + copy.file("files") + "'; cp '" + mount.path() + "/SMALL' '" + copy.path() + "'";
  // The status is that of cp, the last command, so zero means that SMALL was there to copy. If the
  // mount fails, filpac does not run and this assertion fails.
  ASSERT_EQ(::system((unshare + " sh -c \"" + script + "\"").c_str()), 0);
  EXPECT_EQ(readFile(copy.file("stdout")), "SMALL\nAFTER\n");
  EXPECT_EQ(readFile(copy.file("stderr")), "filpac: BIG: cannot write: No space left on device\n");
  EXPECT_EQ(readFile(copy.file("status")), "1\n");
  EXPECT_EQ(readFile(copy.file("files")), "AFTER\nSMALL\n");
  EXPECT_EQ(readFile(copy.file("SMALL")), small);
}

TEST_F(FilpacTest, AFileSizeLimitLeavesNoHalfWrittenFile) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SMALL", "small")
                                           .add("BIG", std::string(100000, 'b'))
                                           .add("AFTER", "after")
                                           .build());
  RunOptions options;
  options.args = {"extract", a};
  options.cwd = work_.path();
  // BIG, at 100000 bytes, crosses this limit. On POSIX systems such a write raises SIGXFSZ, which
  // ends a process by default, so the message and status 1 also require filpac to survive the
  // signal and carry on to AFTER.
  options.fileSize = 65536;
  expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "",
            "filpac: BIG: cannot write: File too large\n", 1);
  EXPECT_EQ(left(), (Names{"AFTER", "SMALL"}));
}

TEST_F(FilpacTest, AClosedStandardOutputNeverReachesAFile) {
  // With descriptor 1 closed, the first file opened would get it, and the
  // -v names would land in an extracted file.
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "one").add("TWO", "two").build());
  // The names are lost and the status is 1, but both files are still extracted whole.
  expectRun(run({"extract", "-v", a}, {}, false, sorvel::test::StdoutMode::kClosed), "",
            "filpac: standard output: Bad file descriptor\n", 1);
  EXPECT_EQ(left(), (Names{"ONE", "TWO"}));
  EXPECT_EQ(readFile(work("ONE")), "one");
  EXPECT_EQ(readFile(work("TWO")), "two");
  // /dev/full accepts being opened and fails on writing, unlike a closed descriptor. Both give a
  // single message, although the archive has two entries to write.
  for (const auto mode : {sorvel::test::StdoutMode::kClosed, sorvel::test::StdoutMode::kDevFull}) {
    const RunResult result = run({"extract", "-O", a}, {}, false, mode);
    EXPECT_EQ(result.err, mode == sorvel::test::StdoutMode::kClosed
                              ? "filpac: standard output: Bad file descriptor\n"
                              : "filpac: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
  }
}

// ---- check -----------------------------------------------------------------

TEST_F(FilpacTest, CheckReportsEveryFindingAndTheStatus) {
  const std::string good = input("good.pac", sampleArchive());
  // Four records put the data at 0x90. A takes 0x90 to 0x93 and a/b takes 0x94, which makes 149
  // bytes. The second A covers 0x91 and 0x92, inside the first, so it earns two warnings: one for
  // the name and one for the overlap.
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .add("A", "aaaa")
                                               .add("a/b", "x")
                                               .addRecord("OUT", 5, 0xFFFF)
                                               .addRecord("A", 2, 0x91)
                                               .build());
  const std::string warned = input(
      "warned.pac", ArchiveWriter().add("A", "a").add("A", "b").addRecord("HEAD", 4, 0).build());
  expectRun(run({"check", good}), good + ": OK\n", "", 0);
  // Findings are the result of check, so they go to standard output and standard error stays
  // empty. One bad archive sets the status for the whole run, and the good one after it is still
  // checked.
  expectRun(run({"check", bad, good}),
            bad + ": entry 1 a/b: error: not a plain file name\n" + bad +
                ": entry 2 OUT: error: the data (offset 0xffff, 5 bytes) lies outside the file of "
                "149 bytes\n" +
                bad + ": entry 3 A: warning: the same name as entry 0; the later one wins\n" + bad +
                ": entry 3 A: warning: the data overlaps that of entry 0 A\n" + bad +
                ": 2 errors, 2 warnings\n" + good + ": OK\n",
            "", 1);
  const std::string warnings =
      warned + ": entry 1 A: warning: the same name as entry 0; the later one wins\n" + warned +
      ": entry 2 HEAD: warning: the data lies inside the header or the directory\n" + warned +
      ": 0 errors, 2 warnings\n";
  expectRun(run({"check", warned}), warnings, "", 0);
  // --strict changes only the status; the findings and their severity stay the same.
  expectRun(run({"check", "--strict", warned}), warnings, "", 1);
  // The size 70000 is 0x11170, and the 1 above its low 16 bits is what appears as \001 behind the
  // twelve letters of the name.
  const std::string odd = input("odd.pac", ArchiveWriter()
                                               .addRecord("bad\xFF", 0, 0)
                                               .add("TWELVE.CHARS", std::string(70000, 't'))
                                               .build());
  const std::string other = input("other.bin", std::string(40, 'x'));
  expectRun(run({"check", odd, other}),
            odd + ": entry 0 bad\\377: error: the name is not valid UTF-8\n" + odd +
                ": entry 1 TWELVE.CHARS\\001: warning: the name holds control characters\n" + odd +
                ": entry 1 TWELVE.CHARS\\001: warning: the size is 65536 or more, so its byte 12 "
                "is read as a 13th name byte\n" +
                odd + ": 1 error, 2 warnings\n" + other + ": error: not a FILPAC archive\n" +
                other + ": 1 error, 0 warnings\n",
            "", 1);
  // A file that cannot be opened is an error on standard error, whereas one that opens but is no
  // archive is a finding on standard output.
  expectRun(run({"check", inputs_.file("none"), good}), good + ": OK\n",
            "filpac: " + inputs_.file("none") + ": No such file or directory\n", 1);
}

TEST_F(FilpacTest, CheckJson) {
  const std::string warned =
      input("w.pac", ArchiveWriter().add("A", "a").addRecord("OUT", 1, 99).build());
  // --strict is accepted after the archive as well as before it.
  const RunResult result = run({"check", "--json", warned, "--strict"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  // Parsed objects compare equal whatever the order of their keys, but the order of the findings
  // counts. The file has 16 + 2 * 32 + 1 = 81 bytes, and offset 99 is printed as 0x63.
  EXPECT_EQ(Json::parse(result.out), Json::parse(R"({"archive": ")" + warned + R"(",
      "ok": false, "errors": 1, "warnings": 0, "findings": [
      {"severity": "error", "entry": 1, "name": "OUT",
       "message": "the data (offset 0x63, 1 bytes) lies outside the file of 81 bytes"}]})"));
  // A bare header that promises five records and holds none. The length 16 is given because the
  // second byte is zero. The finding concerns the archive as a whole, so the expected object has
  // neither "entry" nor "name".
  const std::string truncated = input("t.pac", std::string("\5\0FILPACver1.00A", 16));
  const RunResult cut = run({"check", "--json", truncated});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(Json::parse(cut.out), Json::parse(R"({"archive": ")" + truncated + R"(",
      "ok": false, "errors": 1, "warnings": 0, "findings": [
      {"severity": "error",
       "message": "the directory runs past the end of the file: 0 of 5 entries are there"}]})"));
}

// ---- terminal --------------------------------------------------------------

TEST_F(FilpacTest, OnATerminalQuickWorkShowsNoProgressLine) {
  // Standard output and standard error on one pseudo-terminal, as a person
  // at a terminal sees them.
  auto onTerminal = [this](std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    options.stdoutMode = sorvel::test::StdoutMode::kTerminal;
    // With both streams on one terminal, everything arrives in result.out and result.err stays
    // empty. The comparison therefore also covers the order in which names and messages appear.
    options.stderrOnTerminal = true;
    options.watchdogSeconds = 60;
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  };
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").add("TWO", "2").build());
  writeFile(work("TWO"), "old");
  expectRun(onTerminal({"extract", "-v", a}),
            "ONE\nfilpac: TWO: exists, not replaced (use --overwrite)\n", "", 1);
  // Printed raw, this name would be a terminal command that sets the window title; the listing
  // must escape it on a terminal too.
  const std::string b = input("b.pac", ArchiveWriter().add("\x1b]0;title\x07", "x").build());
  expectRun(onTerminal({"list", b}), "1  0x000030  \\033]0;title\\a\n1  total\n", "", 0);
}

} // namespace
} // namespace filpac
