// Whole-binary tests of what filpac extract does with what stands at an
// entry's name: the policies (no-clobber, --overwrite, --skip-existing),
// and links, FIFOs and directories never written through.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::Names;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using FilpacTest = sorvel::test::FilpacRunTest;

TEST_F(FilpacTest, ExistingFilesFollowThePolicy) {
  const std::string a = input("a.pac", ArchiveWriter().add("A", "new a").add("B", "new b").build());
  const struct {
    std::vector<std::string> options;
    std::string a;
    std::string err;
    int status;
  } cases[] = {
      {{}, "old", "filpac: A: exists, not replaced (use --overwrite)\n", 1},
      {{"--overwrite"}, "new a", "", 0},
      {{"--skip-existing"}, "old", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    TempDir target;
    writeFile(target.file("A"), "old");
    std::vector<std::string> args = {"extract", "-C", target.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(a);
    expectRun(run(args), "", c.err, c.status);
    EXPECT_EQ(target.list(), (Names{"A", "B"}));
    EXPECT_EQ(readFile(target.file("A")), c.a);
    EXPECT_EQ(readFile(target.file("B")), "new b");
  }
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
    expectRun(run({"extract", c.option, "-C", target.path(), a}), "", c.err, c.status);
    EXPECT_EQ(readFile(outside.file("victim")), "victim");
    EXPECT_EQ(target.list(), (Names{"DIR", "FIFO", "HARDLINK", "SYMLINK"}));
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
  expectRun(run({"extract", "-v", "--overwrite", a}), "A\nB\n", "", 0);
  EXPECT_EQ(readFile(work("A")), "1");
}

} // namespace
} // namespace filpac
