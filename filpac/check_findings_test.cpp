// filpac check: findings that need an archive of their own shape (a size
// large enough to reach byte 12 of the name), and how warnings alone set
// the status and the JSON "ok", with and without --strict.
#include "archive/archive_layout.h"
#include "testing/archive_writer.h"
#include "testing/filpac_run.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using Json = nlohmann::json;

using CheckFindingsTest = sorvel::test::FilpacRunTest;

TEST_F(CheckFindingsTest, AControlByteTwelveIsTakenForASpilledSize) {
  // One entry whose 12-byte name is followed by a size with bits 16 to 23
  // set to `byte`, so that byte ends the name as its 13th. The data is
  // there (a sparse tail), so only the name can be found fault with.
  const struct {
    unsigned char byte;
    std::string shown; // the name as check prints it
    bool controls;     // the name holds a control character
    bool spilled;      // the byte-12 warning
  } cases[] = {
      {0x01, "TWELVE.CHARS\\001", true, true}, {0x1F, "TWELVE.CHARS\\037", true, true},
      {0x7F, "TWELVE.CHARS\\177", true, true}, {0x20, "TWELVE.CHARS ", false, false},
      {0x7E, "TWELVE.CHARS~", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::uint32_t size = std::uint32_t{c.byte} << 16 | 5;
    const auto dataAt = static_cast<std::uint32_t>(sorvel::directoryEnd(1));
    const std::string path = inputs_.file("byte12.pac");
    sorvel::test::makeSparse(path, ArchiveWriter().addRecord("TWELVE.CHARS", size, dataAt).build(),
                             off_t{dataAt} + size);
    std::string expected;
    std::size_t warnings = 0;
    if (c.controls) {
      expected += path + ": entry 0 " + c.shown + ": warning: the name holds control characters\n";
      ++warnings;
    }
    if (c.spilled) {
      expected += path + ": entry 0 " + c.shown +
                  ": warning: the size is 65536 or more, so its byte 12 is read as a 13th name "
                  "byte\n";
      ++warnings;
    }
    expected += warnings == 0 ? path + ": OK\n"
                              : path + ": 0 errors, " + std::to_string(warnings) + " warnings\n";
    if (sorvel::test::kOnWindows && c.byte == 0x20) {
      // A name that ends in a space is no file name on Windows.
      expectRun(run({"check", path}),
                path + ": entry 0 " + c.shown + ": error: not a plain file name\n" + path +
                    ": 1 error, 0 warnings\n",
                "", 1);
      continue;
    }
    expectRun(run({"check", path}), expected, "", 0);
  }
}

TEST_F(CheckFindingsTest, WarningsAloneFailOnlyAStrictCheck) {
  // Two entries of one name: a warning, and nothing else.
  const std::string twice = input("twice.pac", ArchiveWriter().add("A", "a").add("A", "b").build());
  const std::string warning =
      twice + ": entry 1 A: warning: the same name as entry 0; the later one wins\n";
  const Json finding = Json::parse(R"({"severity": "warning", "entry": 1, "name": "A",
      "message": "the same name as entry 0; the later one wins"})");
  const struct {
    std::vector<std::string> options;
    bool json;
    int status;
  } cases[] = {
      {{}, false, 0},
      {{"--strict"}, false, 1},
      {{"--json"}, true, 0},
      {{"--json", "--strict"}, true, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(twice);
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = run(args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    if (!c.json) {
      EXPECT_EQ(result.out, warning + twice + ": 0 errors, 1 warning\n");
      continue;
    }
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
    EXPECT_EQ(Json::parse(result.out), (Json{{"archive", twice},
                                             {"ok", c.status == 0},
                                             {"errors", 0},
                                             {"warnings", 1},
                                             {"findings", Json::array({finding})}}));
  }
}

TEST_F(CheckFindingsTest, NamesThatDifferOnlyInCaseAreAWarningInTextAndJson) {
  // On every platform: the archive may be unpacked where case is ignored.
  const std::string both =
      input("case.pac", ArchiveWriter().add("a.txt", "a").add("A.TXT", "b").build());
  const std::string message =
      "the same name as entry 0 but for case; on a case-insensitive file system the later one "
      "wins";
  expectRun(run({"check", both}), both + ": entry 1 A.TXT: warning: " + message + "\n" + both +
                                      ": 0 errors, 1 warning\n");
  const RunResult json = run({"check", "--json", "--strict", both});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(
      Json::parse(json.out)["findings"],
      Json::array(
          {{{"severity", "warning"}, {"entry", 1}, {"name", "A.TXT"}, {"message", message}}}));
}

} // namespace
} // namespace filpac
