// Whole-binary tests of filpac create -T LIST: names read one a line from
// a file or standard input, after the FILE operands; the exact bytes of the
// archive, of standard output and standard error, the exit status, and what
// is left in the directory afterwards.
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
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

class CreateListTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                bool pipe = false) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_->path();
    options.stdinBytes = std::move(input);
    options.stdinPipe = pipe;
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  std::string path(const std::string& name) const { return work_->file(name); }
  void file(const std::string& name, const std::string& bytes) {
    sorvel::test::writeFile(path(name), bytes);
  }
  Names left() const { return work_->list(); }

  std::unique_ptr<TempDir> work_ = std::make_unique<TempDir>();
};

// What a list's lines name, and in which order the FILEs come.
TEST_F(CreateListTest, TakesOperandsThenEachListInOrder) {
  file("a", "1");
  file("b", "22");
  file("c", "333");
  sorvel::test::makeDirectory(path("d"));
  file("d/y", "y");
  file("d/x", "x");
  struct Case {
    const char* what;
    std::string list;
    Names args;
    Names entries; // in archive order
  };
  const std::vector<Case> cases = {
      {"lines", "b\nc\n", {"a", "-T", "list"}, {"a", "b", "c"}},
      {"long form", "b\nc\n", {"--files-from", "list", "a"}, {"a", "b", "c"}},
      {"no last newline", "c\nb", {"-T", "list"}, {"c", "b"}},
      {"empty lines name nothing", "\n\nb\n\n\nc\n\n", {"-T", "list"}, {"b", "c"}},
      {"a directory as an operand", "d\na\n", {"-T", "list"}, {"x", "y", "a"}},
      {"two lists", "b\n", {"-T", "list", "a", "--files-from=list2"}, {"a", "b", "c"}},
      {"an empty list and an operand", "", {"c", "-T", "list"}, {"c"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    file("list", test.list);
    file("list2", "c\n");
    Names args = {"create", "out.pac"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    expectRun(run(args), "", "", 0);
    ArchiveWriter expected;
    for (const std::string& name : test.entries) {
      const bool inD = name == "x" || name == "y";
      expected.add(name, readFile(path(inD ? std::string("d/").append(name) : name)));
    }
    EXPECT_EQ(readFile(path("out.pac")), expected.build());
    std::remove(path("out.pac").c_str());
  }
}

TEST_F(CreateListTest, ReadsStandardInputForDash) {
  file("a", "1");
  file("b", "22");
  const std::string expected = ArchiveWriter().add("b", "22").add("a", "1").build();
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    expectRun(run({"create", "out.pac", "-T", "-"}, "b\na\n", pipe), "", "", 0);
    EXPECT_EQ(readFile(path("out.pac")), expected);
    std::remove(path("out.pac").c_str());
  }
  // The archive to standard output, the list from standard input.
  expectRun(run({"create", "-", "-T-"}, "a\n"), ArchiveWriter().add("a", "1").build(), "", 0);
}

// A list that cannot be read, or names what cannot be, writes nothing.
TEST_F(CreateListTest, RefusesWhatCannotBeRead) {
  file("a", "1");
  sorvel::test::makeDirectory(path("dir"));
  struct Case {
    const char* what;
    std::string list;
    Names args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no list",
       "",
       {"-T", "missing"},
       "filpac: missing: cannot open: No such file or directory\n"},
      {"a directory", "", {"-T", "dir"}, "filpac: dir: cannot read: Is a directory\n"},
      {"a NUL byte",
       std::string("a\nb\0c\n", 6),
       {"-T", "list"},
       "filpac: list: line 2 holds a NUL byte\n"},
      // A carriage return is part of the name, quoted as every name is.
      // (Windows refuses it in a file name.)
      {"CRLF",
       "a\r\n",
       {"-T", "list"},
       sorvel::test::kOnWindows ? "filpac: a\\r: Invalid argument\n"
                                : "filpac: a\\r: No such file or directory\n"},
      {"a missing name", "a\nnope\n", {"-T", "list"}, "filpac: nope: No such file or directory\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    file("list", test.list);
    Names args = {"create", "out.pac"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    expectRun(run(args), "", test.err, 1);
    EXPECT_EQ(left(), (Names{"a", "dir", "list"}));
  }
  // Neither FILE nor list: a usage error.
  expectRun(run({"create", "out.pac"}), "",
            "filpac: FILE is required\nTry 'filpac --help' for more information.\n", 2);
}

// A list holds more names than a command line can: they are held to the
// same rules as operands.
TEST_F(CreateListTest, MoreNamesThanTheArgumentLimit) {
  if (sorvel::test::underWine()) {
    GTEST_SKIP() << "Wine takes minutes to make 70000 files";
  }
  work_ = std::make_unique<TempDir>(sorvel::test::memoryScratchBase());
  std::string list;
  for (int i = 0; i < 70000; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    file(name, "");
    list += name;
    list += '\n';
  }
  file("list", list);
  expectRun(run({"create", "out.pac", "-T", "list"}), "",
            "filpac: out.pac: 70000 files; an archive holds at most 65535\n", 1);
  EXPECT_EQ(sorvel::test::kindOf(path("out.pac")), sorvel::test::FileKind::kNone);
  // The first 65535 of them, from standard input.
  list.resize(list.find("f65535\n"));
  expectRun(run({"create", "out.pac", "-T", "-"}, list, true), "", "", 0);
  const std::string archive = readFile(path("out.pac"));
  ASSERT_EQ(archive.size(), 16 + 32 * 65535);
  EXPECT_EQ(archive.substr(0, 2), "\xFF\xFF");
  EXPECT_EQ(archive.substr(16 + 32 * 65534, 7), std::string("f65534\0", 7));
}

} // namespace
} // namespace filpac
