// Directories as FILEs of filpac create and update, through the binary:
// the regular files in byte order of their names, links followed, and a
// directory inside refused by name before anything is written.
#include "testing/archive_writer.h"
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
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::TempDir;
using Names = std::vector<std::string>;

class FileOperandsTest : public ::testing::Test {
protected:
  sorvel::test::RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  std::string path(const std::string& name) const { return work_.file(name); }
  void directory(const std::string& name) { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0); }
  void file(const std::string& name, const std::string& bytes) {
    sorvel::test::writeFile(path(name), bytes);
  }

  TempDir work_;
};

TEST_F(FileOperandsTest, ADirectoryStandsForItsFilesInByteOrder) {
  directory("assets");
  // Byte order: "B" (0x42) before "a" (0x61) before "\xc3\xa9" (é), which a
  // locale's collation would put elsewhere.
  file("assets/a.png", "a");
  file("assets/\xc3\xa9t\xc3\xa9", "summer");
  file("assets/B.png", "B");
  file("assets/.keep", "");
  file("outside", "linked");
  ASSERT_EQ(::symlink("../outside", path("assets/link").c_str()), 0);
  file("single", "s");
  const std::string expected = ArchiveWriter()
                                   .add("single", "s")
                                   .add(".keep", "")
                                   .add("B.png", "B")
                                   .add("a.png", "a")
                                   .add("link", "linked")
                                   .add("\xc3\xa9t\xc3\xa9", "summer")
                                   .build();
  for (const std::string operand : {"assets", "assets/", "./assets//"}) {
    SCOPED_TRACE(operand);
    expectRun(run({"create", "-f", "out.pac", "single", operand}), "", "", 0);
    EXPECT_EQ(readFile(path("out.pac")), expected);
  }
  // -C: the directory is found relative to DIR, as the FILEs are.
  expectRun(run({"create", "-C", "assets", "c.pac", "."}), "", "", 0);
  EXPECT_EQ(readFile(path("c.pac")), ArchiveWriter()
                                         .add(".keep", "")
                                         .add("B.png", "B")
                                         .add("a.png", "a")
                                         .add("link", "linked")
                                         .add("\xc3\xa9t\xc3\xa9", "summer")
                                         .build());
  // An empty directory stands for no files.
  directory("none");
  expectRun(run({"create", "empty.pac", "none"}), "", "", 0);
  EXPECT_EQ(readFile(path("empty.pac")), ArchiveWriter().build());
}

TEST_F(FileOperandsTest, AFolderInsideIsRefusedByName) {
  directory("game");
  directory("game/levels");
  directory("other");
  file("game/a", "a");
  file("other/b", "b");
  ASSERT_EQ(::symlink("../other", path("game/shortcut").c_str()), 0);
  expectRun(run({"create", "out.pac", "game"}), "",
            "filpac: game/levels: is a directory; an archive holds no folders, only files\n"
            "filpac: game/shortcut: is a directory; an archive holds no folders, only files\n",
            1);
  const std::string start = ArchiveWriter().add("a", "old").build();
  file("a.pac", start);
  expectRun(run({"update", "a.pac", "game"}), "",
            "filpac: game/levels: is a directory; an archive holds no folders, only files\n"
            "filpac: game/shortcut: is a directory; an archive holds no folders, only files\n",
            1);
  EXPECT_EQ(readFile(path("a.pac")), start);
  EXPECT_EQ(work_.list(), (Names{"a.pac", "game", "other"}));
}

TEST_F(FileOperandsTest, AnUnreadableDirectoryIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads a directory whatever its mode";
  }
  directory("locked");
  file("locked/a", "a");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  expectRun(run({"create", "out.pac", "locked"}), "", "filpac: locked: Permission denied\n", 1);
  ASSERT_EQ(::chmod(path("locked").c_str(), 0755), 0);
  EXPECT_EQ(work_.list(), (Names{"locked"}));
}

} // namespace
} // namespace filpac
