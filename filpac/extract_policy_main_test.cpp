// Whole-binary tests of what filpac extract does with what stands at an
// entry's name: the policies (no-clobber, --overwrite, --skip-existing),
// and links, FIFOs and directories never written through.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    std::string err;
    int status;
    bool replaced;
  } cases[] = {
      {"--overwrite", "filpac: DIR: a directory stands at this name, not replaced\n", 1, true},
      {"--skip-existing", "", 0, false},
      {"-v",
       "filpac: SYMLINK: exists, not replaced (use --overwrite)\n"
       "filpac: HARDLINK: exists, not replaced (use --overwrite)\n"
       "filpac: FIFO: exists, not replaced (use --overwrite)\n"
       "filpac: DIR: a directory stands at this name, not replaced\n",
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir outside;
    TempDir target;
    writeFile(outside.file("victim"), "victim");
    ASSERT_EQ(::symlink(outside.file("victim").c_str(), target.file("SYMLINK").c_str()), 0);
    ASSERT_EQ(::link(outside.file("victim").c_str(), target.file("HARDLINK").c_str()), 0);
    ASSERT_EQ(::mkfifo(target.file("FIFO").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(target.file("DIR").c_str(), 0755), 0);
    expectRow({.args = {"extract", c.option, "-C", target.path(), a},
               .err = c.err,
               .status = c.status,
               .files = Names{"DIR", "FIFO", "HARDLINK", "SYMLINK"},
               .filesIn = target.path(),
               .contents = {{outside.file("victim"), "victim"}}});
    struct stat st;
    ASSERT_EQ(::lstat(target.file("SYMLINK").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    ASSERT_EQ(::lstat(target.file("FIFO").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    ASSERT_EQ(::lstat(target.file("DIR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readFile(target.file("HARDLINK")), c.replaced ? "data 2" : "victim");
    if (c.replaced) {
      EXPECT_EQ(readFile(target.file("SYMLINK")), "data 1");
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
