// Whole-binary tests of filpac's messages about its command line and its
// archives: every argument they quote is escaped as names are, standard
// input is "-" in all of them, and running out of memory reads as sorvel's.
#include "testing/archive_writer.h"
#include "testing/fault_shim_run.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Names = std::vector<std::string>;

const std::string kHint = "Try 'filpac --help' for more information.\n";

class MessagesTest : public ::testing::Test {
protected:
  RunOptions inWork(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    return options;
  }
  RunResult run(std::vector<std::string> args) {
    return sorvel::test::runProgram(FILPAC_BINARY, inWork(std::move(args)));
  }
  // Runs `script` with /bin/sh in the working directory, filpac as $0.
  RunResult shell(const std::string& script) {
    return sorvel::test::runProgram("/bin/sh", inWork({"-c", script, FILPAC_BINARY}));
  }
  std::string path(const std::string& name) const { return work_.file(name); }

  TempDir work_;
};

TEST_F(MessagesTest, UsageErrorsShowEveryArgumentEscaped) {
  writeFile(path("a.pac"), ArchiveWriter().add("ONE", "1").build());
  const struct {
    std::vector<std::string> args;
    std::string err; // before the hint
  } cases[] = {
      {{"list", "--\033[31m", "a.pac"},
       "filpac: The following argument was not expected: --\\033[31m\n"},
      {{"un\npack", "a.pac"}, "filpac: The following argument was not expected: un\\npack\n"},
      {{"check", "-\xff", "a.pac"}, "filpac: The following argument was not expected: -\\377\n"},
      {{"create", "a.pac", "-b\\"}, "filpac: The following argument was not expected: -b\\\\\n"},
      {{"list", "--json=\033x", "a.pac"}, "filpac: Could not convert: --json = \\033x\n"},
      {{"x", "a.pac", "--\xe2\x80\xae"},
       "filpac: The following argument was not expected: --\\342\\200\\256\n"},
      // An empty directory name is not the working directory.
      {{"extract", "-C", "", "a.pac"}, "filpac: --directory: the directory name is empty\n"},
      {{"x", "--directory", "", "-n", "a.pac"},
       "filpac: --directory: the directory name is empty\n"},
      {{"create", "-C", "", "new.pac", "a.pac"},
       "filpac: --directory: the directory name is empty\n"},
  };
  bool notUtf8Tried = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (sorvel::test::kOnWindows && c.args[1] == "-\xff") {
      notUtf8Tried = false; // the wide command line holds UTF-16 only
      continue;
    }
    expectRun(run(c.args), "", c.err + kHint, 2);
  }
  EXPECT_EQ(work_.list(), Names{"a.pac"});
  if (!notUtf8Tried) {
    GTEST_SKIP() << "an argument that is not UTF-8 cannot be passed on Windows, whose command "
                    "line is UTF-16: that row was not tried";
  }
}

TEST_F(MessagesTest, OperandsInMessagesAreEscaped) {
  // Windows refuses a name holding a control character as invalid before
  // it looks for the file.
  const std::string missing =
      sorvel::test::kOnWindows ? ": Invalid argument\n" : ": No such file or directory\n";
  expectRun(run({"list", "a\nb", "\033]0;x\a"}), "",
            "filpac: a\\nb" + missing + "filpac: \\033]0;x\\a" + missing, 1);
  expectRun(run({"extract", "-C", "\033[2J/d", "missing\r.pac"}), "",
            "filpac: missing\\r.pac" + missing, 1);
  expectRun(run({"create", "-C", "\033c", "new.pac", "A"}), "", "filpac: \\033c" + missing, 1);
  EXPECT_EQ(work_.list(), Names{});
}

TEST_F(MessagesTest, StandardInputIsDashInEveryMessage) {
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "the runs are made by /bin/sh (standard input from a directory, a pipe)";
  }
  // Standard input that cannot be read as an archive (a directory), and
  // one that is not an archive.
  expectRun(shell("\"$0\" list - < .; \"$0\" check - - < .; \"$0\" extract -n - < ."), "",
            "filpac: -: Is a directory\n"
            "filpac: -: Is a directory\n"
            "filpac: -: Is a directory\n"
            "filpac: -: Is a directory\n",
            1);
  expectRun(shell("echo this is not an archive at all | \"$0\" extract -"), "",
            "filpac: -: not a FILPAC archive\n", 1);
}

TEST_F(MessagesTest, OutOfMemoryReadsAsTheSystemsTextAndTheRunGoesOn) {
#if defined(SORVEL_SANITIZED)
  GTEST_SKIP() << "the sanitizers' allocator serves malloc before a preloaded library can";
#elif defined(_WIN32)
  GTEST_SKIP() << sorvel::test::faultShimUnavailable();
#else
  // The list of 65535 records does not fit below the allocation limit;
  // the next archive's does. (The library reads the records where the
  // archive's held bytes have them, which are mapped, not allocated.)
  ArchiveWriter many;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    many.addRecord("E", 0, 0);
  }
  writeFile(path("many.pac"), many.build());
  writeFile(path("one.pac"), ArchiveWriter().add("ONE", "1").build());
  RunOptions options = inWork({"list", "many.pac", "one.pac"});
  options.environment = sorvel::test::faultShimEnvironment({"SORVEL_SHIM_MALLOC_BELOW=262144"});
  expectRun(sorvel::test::runProgram(FILPAC_BINARY, options),
            "\none.pac:\n1  0x000030  ONE\n1  total\n", "filpac: many.pac: Out of memory\n", 1);
#endif
}

} // namespace
} // namespace filpac
