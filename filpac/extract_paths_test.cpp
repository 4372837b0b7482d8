// filpac extract: where the files go (-C with a directory that is missing,
// absolute or relative), what a dry run predicts over a directory, and an
// archive named "-" while standard input is closed.
#include "testing/archive_writer.h"
#include "testing/filpac_run.h"
#include "testing/run_expectations.h"
#include "testing/special_files.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using Names = std::vector<std::string>;

using ExtractPathsTest = sorvel::test::FilpacRunTest;

TEST_F(ExtractPathsTest, AMissingDirectoryIsMadeWithItsParents) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").add("TWO", "22").build());
  const struct {
    std::string directory; // as given to -C
    std::string made;      // where the files must be
  } cases[] = {
      {work_.file("absolute/missing/dir"), work_.file("absolute/missing/dir")},
      {work_.file("trailing/slash/"), work_.file("trailing/slash")},
      {"relative/missing", work_.file("relative/missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    expectRun(run({"extract", "-C", c.directory, a}), "");
    EXPECT_EQ(sorvel::test::listDirectory(c.made), (Names{"ONE", "TWO"}));
    EXPECT_EQ(readFile(c.made + "/TWO"), "22");
  }
  EXPECT_EQ(work_.list(), (Names{"absolute", "relative", "trailing"}));
}

TEST_F(ExtractPathsTest, ADryRunOverADirectoryPredictsTheRefusal) {
  // With --overwrite a file is replaced, a directory never: the dry run
  // says what the run then does, on the same streams, with the same status.
  const std::string a =
      input("a.pac",
            ArchiveWriter().add("FILE", "new").add("DIR", "not written").add("NEW", "new").build());
  sorvel::test::writeFile(work_.file("FILE"), "old");
  ASSERT_EQ(sorvel::test::makeDirectory(work_.file("DIR")), 0);
  const std::string refusal = "filpac: DIR: a directory stands at this name, not replaced\n";
  expectRun(run({"extract", "-n", "--overwrite", a}), "would replace FILE\nwould write NEW\n",
            refusal, 1);
  EXPECT_EQ(readFile(work_.file("FILE")), "old");
  EXPECT_EQ(work_.list(), (Names{"DIR", "FILE"}));
  expectRun(run({"extract", "--overwrite", a}), "", refusal, 1);
  EXPECT_EQ(readFile(work_.file("FILE")), "new");
  EXPECT_EQ(readFile(work_.file("NEW")), "new");
  EXPECT_EQ(sorvel::test::listDirectory(work_.file("DIR")), Names{});
}

TEST_F(ExtractPathsTest, DashWithStandardInputClosedIsAnEmptyInput) {
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "the closed standard input is made by /bin/sh";
  }
  // A closed standard input reads as empty: nothing else the run opens may
  // take its descriptor and be read as the archive.
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  const std::string empty = "filpac: -: not a FILPAC archive (shorter than its 16-byte header)\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"list", "-"}, "", empty},
      {{"list", a, "-"}, a + ":\n1  0x000030  ONE\n1  total\n", empty},
      {{"extract", "-"}, "", empty},
      {{"check", "-"},
       "-: error: not a FILPAC archive (shorter than its 16-byte header)\n-: 1 error, 0 warnings\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions options;
    std::string command = "exec '" + std::string(FILPAC_BINARY) + "'";
    for (const std::string& arg : c.args) {
      command += " '" + arg + "'";
    }
    options.args = {"-c", command + " <&-"};
    options.cwd = work_.path();
    expectRun(sorvel::test::runProgram("/bin/sh", options), c.out, c.err, 1);
    EXPECT_EQ(work_.list(), Names{});
  }
}

} // namespace
} // namespace filpac
