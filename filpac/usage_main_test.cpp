// Whole-binary tests of filpac's command line: usage errors (status 2 and
// the hint), help and version.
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

using sorvel::test::Names;
using sorvel::test::RunResult;
using sorvel::test::RunRow;
using sorvel::test::sampleArchive;

// Ends the expected standard error of each usage row, so a change to the hint's wording is made
// here once.
const std::string kHint = "Try 'filpac --help' for more information.\n";
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, UsageErrorsGiveStatusTwoAndAHint) {
  // A real archive, so that the rows naming it are refused for their arguments and not for a file
  // that cannot be opened.
  const std::string a = input("a.pac", sampleArchive());
  // Each refused before anything is read or written.
  const auto usage = [](std::vector<std::string> args, const std::string& err) {
    // The explicit empty Names states that the run leaves no file behind, which matters most for
    // the extract rows, where a valid archive is at hand.
    return RunRow{.args = std::move(args), .err = err + kHint, .status = 2, .files = Names{}};
  };
  // The rows run from no subcommand, through unknown words and a missing ARCHIVE, to options that
  // clash. An option known to one subcommand is still unexpected in another: --strict appears in
  // the help of check, but list refuses it.
  expectRows({
      usage({}, "filpac: A subcommand is required\n"),
      usage({"--bogus"}, "filpac: The following argument was not expected: --bogus\n"),
      usage({"unpack", a}, "filpac: The following argument was not expected: unpack\n"),
      usage({"list"}, "filpac: ARCHIVE is required\n"),
      usage({"check", "--json"}, "filpac: ARCHIVE is required\n"),
      usage({"extract"}, "filpac: ARCHIVE is required\n"),
      usage({"list", "--strict", a}, "filpac: The following argument was not expected: --strict\n"),
      usage({"extract", a, "-C"}, "filpac: --directory: 1 required DIR missing\n"),
      usage({"extract", "--overwrite", "--skip-existing", a},
            "filpac: --overwrite excludes --skip-existing\n"),
      usage({"extract", "-O", "-n", a}, "filpac: --to-stdout excludes --dry-run\n"),
  });
}

TEST_F(FilpacTest, HelpAndVersion) {
  // Compared as a whole, so a new version number has to be changed here too.
  expectRow({.args = {"--version"}, .out = "filpac 1.1.0\n"});
  const struct {
    std::vector<std::string> args;
    // Fragments that must occur somewhere in the output, in no particular order; the rest of the
    // help text may change freely. The short forms l and x must show the usage line of the full
    // subcommand name.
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
    // Asking for help is a success, unlike the usage errors above: the text goes to standard
    // output and standard error stays empty.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const std::string& mention : c.mentions) {
      // The whole output is added to the failure message, since the fragment alone would not show
      // what was printed instead.
      EXPECT_NE(result.out.find(mention), std::string::npos) << mention << " in\n" << result.out;
    }
  }
}

} // namespace
} // namespace filpac
