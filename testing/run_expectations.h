// The one model of a whole-binary run, shared by the tests of both tools: a
// row gives the run (arguments, standard input, how standard output is
// connected, the environment) and everything it must leave (the exact bytes
// of standard output and standard error, the exit status, the names in the
// working directory and the bytes of chosen files), so that a test is a
// table of such rows. The fixtures run sorvel or filpac in a scratch
// working directory of their own, with their input files in a second one.
// For the gtest tests only: it asserts through gtest, which the fuzz
// targets do not link.
#pragma once

#include "testing/test_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace sorvel::test {

using Names = std::vector<std::string>;

// One run and what it must leave. Written with designated initializers,
// leaving out what does not matter (every member has a default, so that
// leaving one out is no warning):
//   {.args = {"list", a}, .out = "1  0x000030  ONE\n1  total\n"}
struct RunRow {
  std::vector<std::string> args{};
  std::optional<std::string> stdinBytes{}; // none: the test's own standard input
  bool stdinPipe = false;                  // the bytes through a pipe, not a file
  StdoutMode stdoutMode = StdoutMode::kCapture;
  std::vector<std::string> environment{}; // NAME=value, added to the inherited one
  std::string out{};
  std::string err{};
  int status = 0;
  // The sorted names in `filesIn` afterwards; none: not looked at.
  std::optional<Names> files{};
  // A directory, absolute or relative to the working directory; empty: the
  // working directory itself.
  std::string filesIn{};
  // Files (absolute, or relative to the working directory) and their exact
  // bytes.
  std::vector<std::pair<std::string, std::string>> contents{};
};

// The run wrote exactly `out` and `err` and ended with `status`.
inline void expectRun(const RunResult& result, const std::string& out, const std::string& err = "",
                      int status = 0) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.status, status);
}

// `actual` is exactly `expected`. Large texts are compared whole but not
// printed whole: a mismatch gives the sizes and the first offset that
// differs.
inline void expectSameBytes(const std::string& actual, const std::string& expected,
                            const std::string& what) {
  constexpr std::size_t kPrintable = 4096;
  if (actual.size() <= kPrintable && expected.size() <= kPrintable) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  std::size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  EXPECT_TRUE(actual == expected) << what << ": " << actual.size() << " bytes, expected "
                                  << expected.size() << ", first difference at " << first;
}

#ifndef _WIN32
// A sparse file of `size` bytes: `head` at its start and `tail` at
// `tailOffset`, holes (no blocks kept) everywhere else.
inline void makeSparse(const std::string& path, const std::string& head, off_t size,
                       off_t tailOffset = 0, const std::string& tail = "") {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  if (!tail.empty()) {
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tailOffset),
              static_cast<ssize_t>(tail.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::close(fd), 0);
}
#else
// The same file on Windows, whose files have no holes unless asked for:
// the bytes between are written as zeros (MinGW's off_t has 32 bits).
inline void makeSparse(const std::string& path, const std::string& head, std::uint64_t size,
                       std::uint64_t tailOffset = 0, const std::string& tail = "") {
  std::string bytes = head;
  if (!tail.empty()) {
    bytes.resize(static_cast<std::size_t>(tailOffset), '\0');
    bytes += tail;
  }
  bytes.resize(static_cast<std::size_t>(size), '\0');
  writeFile(path, bytes);
}
#endif

// `text` with the line ends of sorvel's redirected standard output on this
// platform: each LF preceded by CR on Windows, as it is on Linux elsewhere.
inline std::string textLines(const std::string& text) {
#ifdef _WIN32
  std::string result;
  for (const char c : text) {
    if (c == '\n') {
      result += '\r';
    }
    result += c;
  }
  return result;
#else
  return text;
#endif
}

// Runs one executable in a scratch working directory, with its input files
// in a second directory.
class BinaryRunTest : public ::testing::Test {
protected:
  // `textOutput`: the executable writes text lines to a redirected
  // standard output, which end with CR LF on Windows; the rows' `out` is
  // written with LF and compared in the platform's form.
  explicit BinaryRunTest(std::string binary, bool textOutput = false)
      : binary_(std::move(binary)), textOutput_(textOutput) {}

  // Options for a run on `args` in the working directory.
  RunOptions inWork(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    return options;
  }
  // The options of the run `row` describes.
  RunOptions optionsOf(const RunRow& row) const {
    RunOptions options = inWork(row.args);
    options.stdinBytes = row.stdinBytes;
    options.stdinPipe = row.stdinPipe;
    options.stdoutMode = row.stdoutMode;
    options.environment = row.environment;
    return options;
  }
  // Runs the executable on `args` in the working directory.
  RunResult run(std::vector<std::string> args) {
    return runProgram(binary_, inWork(std::move(args)));
  }
  // Runs the executable as `row` or `options` say.
  RunResult runRow(const RunRow& row) { return runProgram(binary_, optionsOf(row)); }
  RunResult runWith(const RunOptions& options) { return runProgram(binary_, options); }

  // Runs `row` and checks everything it says the run leaves.
  // A row that needs what this platform lacks (a pseudo-terminal,
  // /dev/full ...) is left out, and the test reports itself skipped with
  // the reason; the other rows still run.
  void expectRow(const RunRow& row) {
    if (const std::string reason = unavailableOnThisPlatform(optionsOf(row)); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    expectLeft(runRow(row), row);
  }
  // Checks what the run `result` left against `row`.
  void expectLeft(const RunResult& result, const RunRow& row) {
    expectSameBytes(result.out, outOf(row), "standard output");
    expectSameBytes(result.err, row.err, "standard error");
    EXPECT_EQ(result.status, row.status);
    if (row.files) {
      const std::string directory = inWorkDirectory(row.filesIn);
      EXPECT_EQ(listDirectory(directory), *row.files) << directory;
    }
    for (const auto& [name, bytes] : row.contents) {
      expectSameBytes(readFile(inWorkDirectory(name)), bytes, name);
    }
  }
  // Runs every row in turn, each traced by its place in the table and the
  // start of its arguments.
  void expectRows(const std::vector<RunRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::string trace = "row " + std::to_string(i) + ":";
      for (const std::string& arg : rows[i].args) {
        trace.append(" ").append(arg);
      }
      if (trace.size() > 200) {
        trace.resize(200);
      }
      SCOPED_TRACE(trace);
      expectRow(rows[i]);
    }
  }
  // What `row` says standard output receives, in this platform's line ends
  // where they differ (a redirected text output).
  std::string outOf(const RunRow& row) const {
    return textOutput_ &&
                   (row.stdoutMode == StdoutMode::kCapture || row.stdoutMode == StdoutMode::kFile)
               ? textLines(row.out)
               : row.out;
  }
  // `path` if it is absolute, else that path in the working directory
  // (the working directory itself for an empty one).
  std::string inWorkDirectory(const std::string& path) const {
    return path.empty()                                  ? work_.path()
           : std::filesystem::u8path(path).is_absolute() ? path
                                                         : work_.file(path);
  }

  // Writes `bytes` to the input file `name` and returns its path.
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    writeFile(path, bytes);
    return path;
  }
  // The path of `name` in the working directory, and what that holds.
  std::string work(const std::string& name) const { return work_.file(name); }
  Names left() const { return work_.list(); }

  TempDir inputs_;
  TempDir work_;

private:
  std::string binary_;
  bool textOutput_;
};

#ifdef SORVEL_BINARY
// Runs of the sorvel executable.
class SorvelRunTest : public BinaryRunTest {
protected:
  SorvelRunTest() : BinaryRunTest(SORVEL_BINARY, true) {}
};
#endif

#ifdef FILPAC_BINARY
// Runs of the filpac executable.
class FilpacRunTest : public BinaryRunTest {
protected:
  FilpacRunTest() : BinaryRunTest(FILPAC_BINARY) {}
};
#endif

} // namespace sorvel::test
