// What the tools show on a terminal, seen through a pseudo-terminal: the
// characters of the last Unicode plane as themselves, and sorvel's rows
// arriving one by one as they are produced.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::expectRun;
using test::RunOptions;
using test::StdoutMode;
using test::TempDir;

// U+100000, U+10FFFF and U+FFFFF: four-byte sequences led by F4 and F3, the
// last one and the one before it.
const std::string kFirstOfPlane16 = "\xF4\x80\x80\x80";
const std::string kLastCharacter = "\xF4\x8F\xBF\xBF";
const std::string kLastOfPlane15 = "\xF3\xBF\xBF\xBF";

class TerminalOutputTest : public ::testing::Test {
protected:
  // Every run here is on a pseudo-terminal.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no pseudo-terminals";
#endif
  }
  RunOptions onTerminal(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    options.stdoutMode = StdoutMode::kTerminal;
    options.watchdogSeconds = 60;
    return options;
  }
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    test::writeFile(path, bytes);
    return path;
  }

  TempDir inputs_;
  TempDir work_;
};

TEST_F(TerminalOutputTest, TheLastPlaneIsShownAsItself) {
#ifndef _WIN32                                                                 // skipped in SetUp
  const std::string three = kLastCharacter + kFirstOfPlane16 + kLastOfPlane15; // 12 bytes
  const std::string a = input("a.pac", ArchiveWriter()
                                           .addRecord(kFirstOfPlane16, 0, 0)
                                           .addRecord("A" + kLastCharacter + "B", 0, 0)
                                           .addRecord(three, 0, 0)
                                           .addRecord("\xF4\x90\x80\x80", 0, 0) // past U+10FFFF
                                           .build());
  // A NUL is shown as a blank, so the name's 13 bytes keep their columns.
  expectRun(test::runProgram(SORVEL_BINARY, onTerminal({a})),
            test::kTableTop + "| 0x000000 |     0 | " + kFirstOfPlane16 + std::string(9, ' ') +
                " |\n" + "| 0x000000 |     0 | A" + kLastCharacter + "B" + std::string(7, ' ') +
                " |\n" + "| 0x000000 |     0 | " + three + " " + " |\n" + "| 0x000000 |     0 | " +
                "catch 4invalid UTF-8 sequence\n",
            "", 1);

  // filpac list, on a terminal and into a pipe alike.
  const std::string b = input("b.pac", ArchiveWriter()
                                           .add(kFirstOfPlane16, "1")
                                           .add("A" + kLastCharacter + "B", "2")
                                           .add(three, "3")
                                           .build());
  const std::string listing = "1  0x000070  " + kFirstOfPlane16 + "\n" + "1  0x000071  A" +
                              kLastCharacter + "B\n" + "1  0x000072  " + three + "\n3  total\n";
  expectRun(test::runProgram(FILPAC_BINARY, onTerminal({"list", b})), listing);
  RunOptions piped = onTerminal({"list", b});
  piped.stdoutMode = StdoutMode::kCapture;
  expectRun(test::runProgram(FILPAC_BINARY, piped), listing);
#endif
}

TEST_F(TerminalOutputTest, SorvelWritesEachRowAsItIsProduced) {
#ifndef _WIN32 // skipped in SetUp
  // The run is killed by SIGXFSZ in the middle of writing BIG, past a file
  // size limit of 64 KiB (its default action, not ignored here): whatever
  // sorvel still held in a buffer is lost. On a terminal every row before
  // the kill, BIG's included, has already arrived.
  const std::string big(100000, 'b');
  const std::string a = input(
      "a.pac", ArchiveWriter().add("ONE", "one").add("BIG", big).add("AFTER", "after").build());
  RunOptions options = onTerminal({"-c", "ulimit -c 0 && ulimit -f 128 && exec '" +
                                             std::string(SORVEL_BINARY) + "' '" + a + "'"});
  const test::RunResult result = test::runProgram("/bin/sh", options);
  expectRun(result,
            test::kTableTop + "| 0x000070 |     3 | ONE" + std::string(10, ' ') + " |\n" +
                "| 0x000073 | 100000 | BIG" + std::string(10, ' ') + " |\n",
            "", 128 + SIGXFSZ);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"BIG", "ONE"}));
  EXPECT_EQ(test::readFile(work_.file("ONE")), "one");
  EXPECT_EQ(test::readFile(work_.file("BIG")), big.substr(0, 64 << 10));
#endif
}

} // namespace
} // namespace sorvel
