// Whole-binary tests of filpac and its standard output: only a command that
// writes there needs it, a reader that goes away ends the run quietly as
// SIGPIPE ends tar, and create writes no archive to a terminal.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::StdoutMode;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Names = std::vector<std::string>;

// The status a shell shows for a process killed by SIGPIPE (13 on Linux;
// Windows has no such signal, and no run here meets a broken pipe).
#ifdef SIGPIPE
constexpr int kKilledBySigpipe = 128 + SIGPIPE;
#else
constexpr int kKilledBySigpipe = 128 + 13;
#endif

// Why a run with standard output as `mode` cannot be made here, or empty.
std::string unavailable(StdoutMode mode) {
  RunOptions options;
  options.stdoutMode = mode;
  return sorvel::test::unavailableOnThisPlatform(options);
}

class StandardOutputTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args, StdoutMode mode) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_->path();
    options.stdoutMode = mode;
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  // A fresh working directory holding a.pac (ONE, TWO, THREE) and the
  // files ONE and TWO.
  void fresh() {
    work_ = std::make_unique<TempDir>();
    writeFile(path("a.pac"), archive());
    writeFile(path("ONE"), "one");
    writeFile(path("TWO"), "two");
  }
  static std::string archive() {
    return ArchiveWriter().add("ONE", "one").add("TWO", "two").add("THREE", "three").build();
  }
  std::string path(const std::string& name) const { return work_->file(name); }
  Names left() const { return work_->list(); }

  std::unique_ptr<TempDir> work_;
};

TEST_F(StandardOutputTest, OnlyACommandThatWritesThereNeedsIt) {
  if (const std::string why = unavailable(StdoutMode::kClosed); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string closed = "filpac: standard output: Bad file descriptor\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
    int status;
    Names left; // besides a.pac, ONE and TWO
  } cases[] = {
      // Silent: the work is done and nothing is missed.
      {{"extract", "-C", "out", "a.pac"}, "", 0, {"out"}},
      {{"x", "--overwrite", "a.pac", "THREE"}, "", 0, {"THREE"}},
      {{"create", "new.pac", "ONE", "TWO"}, "", 0, {"new.pac"}},
      {{"create", "-f", "a.pac", "TWO"}, "", 0, {}},
      // Commands that have something to write.
      {{"list", "a.pac"}, closed, 1, {}},
      {{"check", "a.pac"}, closed, 1, {}},
      {{"extract", "-n", "a.pac", "THREE"}, closed, 1, {}},
      {{"create", "-", "ONE"}, "filpac: -: cannot write: Bad file descriptor\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fresh();
    expectRun(run(c.args, StdoutMode::kClosed), "", c.err, c.status);
    Names expected = {"ONE", "TWO", "a.pac"};
    expected.insert(expected.end(), c.left.begin(), c.left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left(), expected);
  }
  fresh();
  ASSERT_EQ(run({"extract", "-C", "out", "a.pac"}, StdoutMode::kClosed).status, 0);
  EXPECT_EQ(sorvel::test::listDirectory(path("out")), (Names{"ONE", "THREE", "TWO"}));
  EXPECT_EQ(readFile(path("out/THREE")), "three");
  ASSERT_EQ(run({"create", "new.pac", "ONE", "TWO"}, StdoutMode::kClosed).status, 0);
  EXPECT_EQ(readFile(path("new.pac")), ArchiveWriter().add("ONE", "one").add("TWO", "two").build());
  ASSERT_EQ(run({"create", "-f", "a.pac", "TWO"}, StdoutMode::kClosed).status, 0);
  EXPECT_EQ(readFile(path("a.pac")), ArchiveWriter().add("TWO", "two").build());
}

// An archive whose listing is far larger than the stream's buffer and than
// a pipe holds.
std::string bigListing() {
  ArchiveWriter writer;
  for (int i = 0; i < 5000; ++i) {
    writer.add(std::string("E").append(std::to_string(i)), "x");
  }
  return writer.build();
}

TEST_F(StandardOutputTest, AReaderThatGoesAwayEndsTheRunQuietly) {
  if (const std::string why = unavailable(StdoutMode::kBrokenPipe); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    std::vector<std::string> args;
    Names left; // besides a.pac, big.pac, ONE and TWO
  } cases[] = {
      {{"list", "a.pac"}, {}},
      {{"list", "--json", "a.pac", "a.pac"}, {}},
      // The run stops: the missing archive after the first is not reached.
      {{"list", "big.pac", "missing.pac"}, {}},
      {{"check", "a.pac", "big.pac"}, {}},
      {{"extract", "-O", "a.pac"}, {}},
      {{"extract", "-n", "-C", "out", "a.pac"}, {}},
      {{"create", "-", "ONE", "TWO"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fresh();
    writeFile(path("big.pac"), bigListing());
    expectRun(run(c.args, StdoutMode::kBrokenPipe), "", "", kKilledBySigpipe);
    Names expected = {"ONE", "TWO", "a.pac", "big.pac"};
    expected.insert(expected.end(), c.left.begin(), c.left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left(), expected);
  }
  // The first file is written and named, and then the run stops.
  fresh();
  expectRun(run({"extract", "-v", "-C", "out", "a.pac"}, StdoutMode::kBrokenPipe), "", "",
            kKilledBySigpipe);
  EXPECT_EQ(sorvel::test::listDirectory(path("out")), Names{"ONE"});
  EXPECT_EQ(readFile(path("out/ONE")), "one");

  // As a shell pipeline: head takes the first line and quits.
  fresh();
  writeFile(path("big.pac"), bigListing());
  RunOptions options;
  options.args = {"-c", "\"$0\" list big.pac | head -n 1; echo \"${PIPESTATUS[0]}\"",
                  FILPAC_BINARY};
  options.cwd = work_->path();
  expectRun(sorvel::test::runProgram("/bin/bash", options),
            "   1  0x027110  E0\n" + std::to_string(kKilledBySigpipe) + "\n");
}

TEST_F(StandardOutputTest, CreateWritesNoArchiveToATerminal) {
  fresh();
  const std::string noTerminal = unavailable(StdoutMode::kTerminal);
  // Refused before any FILE is looked at: the missing one is not reported.
  for (const std::vector<std::string>& args :
       noTerminal.empty() ? std::vector<std::vector<std::string>>{{"create", "-", "ONE", "TWO"},
                                                                  {"c", "-f", "-", "missing"}}
                          : std::vector<std::vector<std::string>>{}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunOptions options;
    options.args = args;
    options.cwd = work_->path();
    options.stdoutMode = StdoutMode::kTerminal;
    expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "",
              "filpac: -: refusing to write archive data to a terminal\n", 1);
  }
  EXPECT_EQ(left(), (Names{"ONE", "TWO", "a.pac"}));
  // To a file, the same command writes the archive.
  RunOptions options;
  options.args = {"create", "-", "ONE", "TWO"};
  options.cwd = work_->path();
  options.stdoutMode = StdoutMode::kFile;
  options.stdoutPath = path("out.pac");
  expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "");
  EXPECT_EQ(readFile(path("out.pac")), ArchiveWriter().add("ONE", "one").add("TWO", "two").build());
  if (!noTerminal.empty()) {
    GTEST_SKIP() << "the runs on a terminal were not tried: " << noTerminal;
  }
}

} // namespace
} // namespace filpac
