// Whole-binary tests of how filpac takes its operands: every archive, entry
// name, pattern and file reaches the command exactly as typed (brackets,
// commas and all), and "--" ends the options wherever it stands.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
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
using Names = std::vector<std::string>;

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

class OperandsTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_->path();
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      expectRun(run(c.args), c.out, c.err, c.status);
    }
  }
  std::string path(const std::string& name) const { return work_->file(name); }
  void file(const std::string& name, const std::string& bytes) { writeFile(path(name), bytes); }
  Names left() const { return work_->list(); }
  void fresh() { work_ = std::make_unique<TempDir>(); }

  std::unique_ptr<TempDir> work_ = std::make_unique<TempDir>();
};

// A listing of one entry of `size` bytes, the only entry of its archive.
std::string listingOf(const std::string& name, std::size_t size) {
  return std::to_string(size) + "  0x000030  " + name + "\n" + std::to_string(size) + "  total\n";
}

// Archives under names that the parser once took apart, beside archives
// under the names it made of them (A and B), so that an operand rewritten
// reads another archive or none.
TEST_F(OperandsTest, ListAndCheckTakeEachArchiveAsTyped) {
  const std::vector<std::string> names = {"A", "B", "[A,B]", "[A]", "A,B", "-D", "--json"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each archive holds one entry of i + 1 bytes, named after the archive.
    const std::string entry = names[i] == "[A,B]"    ? "BRACKETS"
                              : names[i] == "[A]"    ? "BRACKET"
                              : names[i] == "A,B"    ? "COMMA"
                              : names[i] == "-D"     ? "DASH"
                              : names[i] == "--json" ? "JSON"
                                                     : names[i];
    file(names[i], ArchiveWriter().add(entry, std::string(i + 1, 'x')).build());
  }
  expectCases({
      {{"list", "[A,B]"}, listingOf("BRACKETS", 3), "", 0},
      {{"list", "[A]"}, listingOf("BRACKET", 4), "", 0},
      {{"list", "A,B"}, listingOf("COMMA", 5), "", 0},
      {{"l", "--", "-D"}, listingOf("DASH", 6), "", 0},
      {{"list", "--", "--json"}, listingOf("JSON", 7), "", 0},
      // "--" after the first operand, and options before it.
      {{"list", "A", "--", "-D"},
       "A:\n1  0x000030  A\n1  total\n\n-D:\n6  0x000030  DASH\n6  total\n",
       "",
       0},
      {{"list", "[A]", "--json", "--", "--json"},
       "{\"archive\":\"[A]\",\"entries\":[{\"name\":\"BRACKET\",\"size\":4,\"offset\":48}]}\n"
       "{\"archive\":\"--json\",\"entries\":[{\"name\":\"JSON\",\"size\":7,\"offset\":48}]}\n",
       "",
       0},
      // After "--" every word is an operand, a second "--" too.
      {{"list", "--", "A", "--", "B"},
       "A:\n1  0x000030  A\n1  total\n\nB:\n2  0x000030  B\n2  total\n",
       "filpac: --: No such file or directory\n",
       1},
      {{"list", "[B,A]"}, "", "filpac: [B,A]: No such file or directory\n", 1},
      {{"list", "[]"}, "", "filpac: []: No such file or directory\n", 1},
      {{"check", "[A,B]", "[A]", "A,B"}, "[A,B]: OK\n[A]: OK\nA,B: OK\n", "", 0},
      {{"check", "A", "--", "-D", "--strict"},
       "A: OK\n-D: OK\n",
       "filpac: --strict: No such file or directory\n",
       1},
      {{"check", "--strict", "--", "-D"}, "-D: OK\n", "", 0},
      {{"check", "[B]"}, "", "filpac: [B]: No such file or directory\n", 1},
  });
}

// Entries whose names are operands that the parser once rewrote, and the
// entries it rewrote them to. No operand here is both an entry's name and a
// pattern that matches another entry, so exact names and patterns choose
// alike.
std::string extractFixture() {
  return ArchiveWriter()
      .add("[X]", "bracketed")
      .add("A", "a")
      .add("B", "b")
      .add("C", "c")
      .add("A,B", "comma")
      .add("-N", "dash")
      .build();
}

TEST_F(OperandsTest, ExtractTakesTheArchiveAndEachNameAsTyped) {
  file("e.pac", extractFixture());
  file("[E].pac", extractFixture());
  file("-E.pac", extractFixture());
  // A bracket expression, which Windows' matching has not: there the
  // pattern names no entry.
  const auto bracketExpression = [](const std::string& pattern, const std::string& out) {
    return sorvel::test::kOnWindows ? Case{{"extract", "-O", "e.pac", pattern},
                                           "",
                                           "filpac: " + pattern + ": not found in e.pac\n",
                                           1}
                                    : Case{{"extract", "-O", "e.pac", pattern}, out, "", 0};
  };
  expectCases({
      {{"extract", "-O", "e.pac", "[X]"}, "bracketed", "", 0},
      bracketExpression("[AB]", "ab"),
      bracketExpression("[B-C]", "bc"),
      {{"extract", "-O", "e.pac", "A,B"}, "comma", "", 0},
      bracketExpression("[A],[B]", "comma"),
      bracketExpression("[A,B]", "ab"),
      {{"x", "-O", "[E].pac", "C"}, "c", "", 0},
      {{"extract", "-O", "--", "-E.pac", "-N"}, "dash", "", 0},
      // Without "--" a leading dash is an option.
      {{"extract", "-O", "e.pac", "-N"},
       "",
       "filpac: The following argument was not expected: -N\n"
       "Try 'filpac --help' for more information.\n",
       2},
      {{"extract", "-O", "e.pac", "C", "--", "-N"}, "cdash", "", 0},
      {{"extract", "e.pac", "-O", "--", "-N", "--to-stdout"},
       "dash",
       "filpac: --to-stdout: not found in e.pac\n",
       1},
      {{"extract", "-O", "e.pac", "[Y]"}, "", "filpac: [Y]: not found in e.pac\n", 1},
      {{"extract", "-O", "e.pac", "[]"}, "", "filpac: []: not found in e.pac\n", 1},
  });
  EXPECT_EQ(left(), (Names{"-E.pac", "[E].pac", "e.pac"}));

  // Written to files, into a directory named in brackets.
  expectRun(run({"extract", "-v", "-C", "[d]", "e.pac", "[X]", "--", "-N"}), "[X]\n-N\n");
  EXPECT_EQ(sorvel::test::listDirectory(path("[d]")), (Names{"-N", "[X]"}));
  EXPECT_EQ(readFile(path("[d]/[X]")), "bracketed");
  EXPECT_EQ(readFile(path("[d]/-N")), "dash");
}

TEST_F(OperandsTest, CreateTakesTheArchiveAndEachFileAsTyped) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a", "1"}, {"b", "22"}, {"[a,b]", "333"}, {"x,y", "4444"}, {"-d", "55555"}, {"--force", "6"},
  };
  const struct {
    std::vector<std::string> args;
    std::string archive; // where the archive must be; empty: nowhere
    std::vector<std::string> entries;
    std::string err;
    int status;
  } cases[] = {
      {{"create", "o.pac", "[a,b]"}, "o.pac", {"[a,b]"}, "", 0},
      {{"c", "o.pac", "x,y", "[a,b]"}, "o.pac", {"x,y", "[a,b]"}, "", 0},
      {{"create", "[o].pac", "b"}, "[o].pac", {"b"}, "", 0},
      {{"create", "o.pac", "--", "-d"}, "o.pac", {"-d"}, "", 0},
      {{"create", "o.pac", "a", "--", "-d", "--force"}, "o.pac", {"a", "-d", "--force"}, "", 0},
      {{"create", "--", "-o.pac", "a"}, "-o.pac", {"a"}, "", 0},
      {{"create", "o.pac", "[b,a]"}, "", {}, "filpac: [b,a]: No such file or directory\n", 1},
      {{"create", "o.pac", "a", "-d"},
       "",
       {},
       "filpac: The following argument was not expected: -d\n"
       "Try 'filpac --help' for more information.\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fresh();
    Names expectedLeft;
    for (const auto& [name, bytes] : files) {
      file(name, bytes);
      expectedLeft.push_back(name);
    }
    expectRun(run(c.args), "", c.err, c.status);
    if (!c.archive.empty()) {
      ArchiveWriter expected;
      for (const std::string& entry : c.entries) {
        for (const auto& [name, bytes] : files) {
          if (name == entry) {
            expected.add(name, bytes);
          }
        }
      }
      EXPECT_EQ(readFile(path(c.archive)), expected.build());
      expectedLeft.push_back(c.archive);
    }
    std::sort(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(left(), expectedLeft);
  }
}

} // namespace
} // namespace filpac
