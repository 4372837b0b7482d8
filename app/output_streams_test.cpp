// Whole-binary tests of sorvel's standard output: full, closed or a broken
// pipe (reported once, at the end, and the files still written), and a
// terminal, on which outside texts are shown safe.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::Names;
using test::nuls;
using test::RunOptions;
using test::RunRow;
using test::StdoutMode;
using BinaryTest = test::SorvelRunTest;

const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, FullStandardOutputIsReportedAtTheEnd) {
  const std::string a = input("a.pac", ArchiveWriter().build());
  expectRow({.args = {a, a},
             .stdoutMode = StdoutMode::kDevFull,
             .err = "Error: No space left on device\n",
             .status = 1});
}

TEST_F(BinaryTest, ClosedStandardOutputIsReportedAtTheEnd) {
  // With descriptor 1 closed, the next file opened would get it; the listing
  // must not end up in the archive's output file.
  const std::string a = input("a.pac", ArchiveWriter().add("OUT.TXT", "entry data").build());
  expectRow({.args = {a, inputs_.file("missing"), a},
             .stdoutMode = StdoutMode::kClosed,
             .err = "Error: Bad file descriptor\n",
             .status = 1,
             .files = Names{"OUT.TXT"},
             .contents = {{"OUT.TXT", "entry data"}}});
}

TEST_F(BinaryTest, ClosedStandardOutputIsReportedWhenNothingWasToBePrinted) {
  // No line is ever written, so only the closed descriptor found at the
  // start can tell that output was lost.
  const std::string other = input("other.bin", std::string(64, 'z'));
  std::vector<RunRow> rows;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {other}}) {
    rows.push_back({.args = args,
                    .stdoutMode = StdoutMode::kClosed,
                    .err = "Error: Bad file descriptor\n",
                    .status = 1,
                    .files = Names{}});
  }
  expectRows(rows);
}

TEST_F(BinaryTest, FullStandardOutputStillExtractsEverything) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").add("TWO", "22").build());
  expectRow({.args = {a},
             .stdoutMode = StdoutMode::kDevFull,
             .err = "Error: No space left on device\n",
             .status = 1,
             .contents = {{"ONE", "1"}, {"TWO", "22"}}});
}

TEST_F(BinaryTest, ClosedPipeDoesNotStopTheRun) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  const std::string b = input("b.pac", ArchiveWriter().add("TWO", "22").build());
  expectRow({.args = {a, b},
             .stdoutMode = StdoutMode::kBrokenPipe,
             .err = "Error: Broken pipe\n",
             .status = 1,
             .files = Names{"ONE", "TWO"}});
}

// What a person sees on a terminal: every outside text (entry names, the
// names in messages, paths) without anything the terminal would act on,
// and the NUL padding as blanks. To a file the same run writes the bytes as
// stored.
TEST_F(BinaryTest, TerminalIsShownOutsideTextsSafe) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .addRecord("\x1b]52;c;aGk=\x07", 0, 0)
                                           .addRecord("\x1bM\r\x1b[2MA\bB\n", 0, 0)
                                           .add("R\xE2\x80\xAEtxt.EXE", "x")
                                           .addRecord("README.TXT", 0, 0)
                                           .add("a/\x1b[31m\xC2\x9B", "refused")
                                           .build());
  const std::string missing = inputs_.file("\x1b]2;PWNED\x07");
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .addRecord("\x1b"
                                                          "AB\xE9",
                                                          0, 0)
                                               .build());
  const std::string missingShown = inputs_.file("?]2;PWNED?");

  RunOptions options = inWork({a, missing, bad});
  options.stdoutMode = StdoutMode::kTerminal;
  options.watchdogSeconds = 20;
  if (const std::string reason = test::unavailableOnThisPlatform(options); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  expectLeft(
      runWith(options),
      {.out = kTop + "| 0x000000 |     0 | ?]52;c;aGk=?  |\n" +
              "| 0x000000 |     0 | ?M??[2MA?B?   |\n" + "| 0x0000b0 |     1 | R?txt.EXE   |\n" +
              "| 0x000000 |     0 | README.TXT    |\n" + "| 0x0000b1 |     7 | a/?[31m?     |\n" +
              "catch Cannot open or create file 'a/?[31m?    '\n" + "catch " + missingShown +
              ": No such file or directory\n" + kTop + "| 0x000000 |     0 | ?AB" +
              "catch 4invalid UTF-8 sequence\n",
       .status = 1,
       .files = Names{"R\xE2\x80\xAEtxt.EXE"}});

  const std::string refused = "a/\x1b[31m\xC2\x9B" + nuls(4);
  expectRow({.args = {a, missing, bad},
             .out = kTop + "| 0x000000 |     0 | \x1b]52;c;aGk=\x07" + nuls(1) + " |\n" +
                    "| 0x000000 |     0 | \x1bM\r\x1b[2MA\bB\n" + nuls(2) + " |\n" +
                    "| 0x0000b0 |     1 | R\xE2\x80\xAEtxt.EXE" + nuls(2) + " |\n" +
                    "| 0x000000 |     0 | README.TXT" + nuls(3) + " |\n" + "| 0x0000b1 |     7 | " +
                    refused + " |\n" + "catch Cannot open or create file '" + refused + "'\n" +
                    "catch " + missing + ": No such file or directory\n" + kTop +
                    "| 0x000000 |     0 | \x1b"
                    "AB" +
                    "catch 4invalid UTF-8 sequence\n",
             .status = 1,
             .files = Names{"R\xE2\x80\xAEtxt.EXE"}});
}

} // namespace
} // namespace sorvel
