// Whole-binary tests of what filpac extract does with what stands at an
// entry's name: the policies (no-clobber, --overwrite, --skip-existing),
// and links, FIFOs and directories never written through.
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::Names;
using sorvel::test::readFile;
using sorvel::test::RunRow;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, ExistingFilesFollowThePolicy) {
  const std::string a = input("a.pac", ArchiveWriter().add("A", "new a").add("B", "new b").build());
  // Each run into a directory of its own where A already holds "old".
  std::deque<TempDir> targets;
  const auto policy = [&](std::vector<std::string> options, std::string left, std::string err = "",
                          int status = 0) {
    const TempDir& target = targets.emplace_back();
    writeFile(target.file("A"), "old");
    std::vector<std::string> args = {"extract", "-C", target.path()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(a);
    return RunRow{.args = std::move(args),
                  .err = std::move(err),
                  .status = status,
                  .files = Names{"A", "B"},
                  .filesIn = target.path(),
                  .contents = {{target.file("A"), std::move(left)}, {target.file("B"), "new b"}}};
  };
  expectRows({
      policy({}, "old", "filpac: A: exists, not replaced (use --overwrite)\n", 1),
      policy({"--overwrite"}, "new a"),
      policy({"--skip-existing"}, "old"),
  });
}

// What stands at a name is never written through: a link is replaced, not
// followed, a FIFO is never opened (nothing hangs), a directory stays.
TEST_F(FilpacTest, HostileObjectsAtTheTarget) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SYMLINK", "data 1")
                                           .add("HARDLINK", "data 2")
                                           .add("FIFO", "data 3")
                                           .add("DIR", "data 4")
                                           .build());
  const struct {
    std::string option;
    bool directoryRefused; // the one line for DIR, under any policy but --skip-existing
    bool keptReported;     // a line for each link or FIFO kept
    bool replaced;
  } cases[] = {
      {"--overwrite", true, false, true},
      {"--skip-existing", false, false, false},
      {"-v", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir outside;
    TempDir target;
    writeFile(outside.file("victim"), "victim");
    // Windows has no FIFOs, and may make no symbolic link: the entry whose
    // object is missing is written as any new file is.
    const bool symlink =
        sorvel::test::symbolicLinkOrSkip(outside.file("victim"), target.file("SYMLINK"));
    ASSERT_EQ(sorvel::test::makeHardLink(outside.file("victim"), target.file("HARDLINK")), 0);
    const bool fifo = sorvel::test::makeFifo(target.file("FIFO")) == 0;
    if (!fifo) {
      ASSERT_TRUE(sorvel::test::kOnWindows);
      sorvel::test::skipPart("Windows has no FIFOs");
    }
    ASSERT_EQ(sorvel::test::makeDirectory(target.file("DIR")), 0);
    std::string out;
    std::string err;
    for (const auto& [name, made] :
         {std::pair{"SYMLINK", symlink}, std::pair{"HARDLINK", true}, std::pair{"FIFO", fifo}}) {
      if (made && c.keptReported) {
        err.append("filpac: ").append(name).append(": exists, not replaced (use --overwrite)\n");
      } else if (!made && c.option == "-v") {
        out.append(name).append("\n");
      }
    }
    if (c.directoryRefused) {
      err += "filpac: DIR: a directory stands at this name, not replaced\n";
    }
    expectRow({.args = {"extract", c.option, "-C", target.path(), a},
               .out = out,
               .err = err,
               .status = c.directoryRefused ? 1 : 0,
               .files = Names{"DIR", "FIFO", "HARDLINK", "SYMLINK"},
               .filesIn = target.path(),
               .contents = {{outside.file("victim"), "victim"}}});
    using sorvel::test::FileKind;
    using sorvel::test::kindOf;
    EXPECT_EQ(kindOf(target.file("SYMLINK")) == FileKind::kRegular, c.replaced || !symlink);
    EXPECT_EQ(kindOf(target.file("FIFO")) == FileKind::kRegular, c.replaced || !fifo);
    EXPECT_EQ(kindOf(target.file("DIR")), FileKind::kDirectory);
    EXPECT_EQ(readFile(target.file("HARDLINK")), c.replaced ? "data 2" : "victim");
    if (c.replaced || !symlink) {
      EXPECT_EQ(readFile(target.file("SYMLINK")), "data 1");
    }
    if (c.replaced || !fifo) {
      EXPECT_EQ(readFile(target.file("FIFO")), "data 3");
    }
  }
}

TEST_F(FilpacTest, OverwriteKeepsTheVerboseOptionApart) {
  // -v in the table above is the default policy; here -v and --overwrite
  // together name each file as it is written.
  const std::string a = input("a.pac", ArchiveWriter().add("A", "1").add("B", "2").build());
  writeFile(work("A"), "old");
  expectRow({.args = {"extract", "-v", "--overwrite", a},
             .out = "A\nB\n",
             .files = Names{"A", "B"},
             .contents = {{"A", "1"}, {"B", "2"}}});
}

} // namespace
} // namespace filpac
