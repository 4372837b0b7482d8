// Whole-binary tests of filpac's standard streams: "-" reads standard
// input (a file or a pipe), a closed or full standard output never reaches
// an extracted file, and a terminal shows no progress line for quick work.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::Names;
using sorvel::test::RunOptions;
using sorvel::test::StdoutMode;
using sorvel::test::writeFile;
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, DashReadsStandardInput) {
  const std::string bytes = ArchiveWriter().add("ONE", "1").build();
  // Through a pipe, larger than a pipe holds at once, read to its end.
  const std::string big(300000, 'b');
  const std::string piped = ArchiveWriter().add("BIG", big).add("TWO", "2").build();
  expectRows({
      {.args = {"list", "-"}, .stdinBytes = bytes, .out = "1  0x000030  ONE\n1  total\n"},
      {.args = {"extract", "-v", "-"},
       .stdinBytes = bytes,
       .out = "ONE\n",
       .contents = {{"ONE", "1"}}},
      {.args = {"check", "-"}, .stdinBytes = piped, .stdinPipe = true, .out = "-: OK\n"},
      {.args = {"extract", "-C", "piped", "-"},
       .stdinBytes = piped,
       .stdinPipe = true,
       .contents = {{"piped/BIG", big}, {"piped/TWO", "2"}}},
      {.args = {"list", "-"},
       .stdinBytes = "",
       .stdinPipe = true,
       .err = "filpac: -: not a FILPAC archive (shorter than its 16-byte header)\n",
       .status = 1},
  });
}

TEST_F(FilpacTest, AClosedStandardOutputNeverReachesAFile) {
  // With descriptor 1 closed, the first file opened would get it, and the
  // -v names would land in an extracted file.
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "one").add("TWO", "two").build());
  expectRows({
      {.args = {"extract", "-v", a},
       .stdoutMode = StdoutMode::kClosed,
       .err = "filpac: standard output: Bad file descriptor\n",
       .status = 1,
       .files = Names{"ONE", "TWO"},
       .contents = {{"ONE", "one"}, {"TWO", "two"}}},
      {.args = {"extract", "-O", a},
       .stdoutMode = StdoutMode::kClosed,
       .err = "filpac: standard output: Bad file descriptor\n",
       .status = 1,
       .files = Names{"ONE", "TWO"}},
      {.args = {"extract", "-O", a},
       .stdoutMode = StdoutMode::kDevFull,
       .err = "filpac: standard output: No space left on device\n",
       .status = 1,
       .files = Names{"ONE", "TWO"}},
  });
}

TEST_F(FilpacTest, OnATerminalQuickWorkShowsNoProgressLine) {
  // Standard output and standard error on one pseudo-terminal, as a person
  // at a terminal sees them.
  RunOptions terminal;
  terminal.stdoutMode = StdoutMode::kTerminal;
  SORVEL_SKIP_UNLESS_RUNNABLE(terminal);
  auto onTerminal = [this](std::vector<std::string> args) {
    RunOptions options = inWork(std::move(args));
    options.stdoutMode = StdoutMode::kTerminal;
    options.stderrOnTerminal = true;
    options.watchdogSeconds = 60;
    return runWith(options);
  };
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").add("TWO", "2").build());
  writeFile(work("TWO"), "old");
  expectLeft(onTerminal({"extract", "-v", a}),
             {.out = "ONE\nfilpac: TWO: exists, not replaced (use --overwrite)\n",
              .status = 1,
              .files = Names{"ONE", "TWO"},
              .contents = {{"ONE", "1"}, {"TWO", "old"}}});
  const std::string b = input("b.pac", ArchiveWriter().add("\x1b]0;title\x07", "x").build());
  expectLeft(onTerminal({"list", b}),
             {.out = "1  0x000030  \\033]0;title\\a\n1  total\n", .files = Names{"ONE", "TWO"}});
}

} // namespace
} // namespace filpac
