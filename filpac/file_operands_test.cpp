// Directories as FILEs of filpac create and update, through the binary:
// the regular files in byte order of their names, links followed, and a
// directory inside refused by name before anything is written.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/special_files.h"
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
  void directory(const std::string& name) { ASSERT_EQ(sorvel::test::makeDirectory(path(name)), 0); }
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
  // Where no link can be made (Wine), the rest runs without one.
  const std::string noLink = sorvel::test::symbolicLinkOrWhyNot("../outside", path("assets/link"));
  file("single", "s");
  const auto assets = [&](ArchiveWriter writer) {
    writer.add(".keep", "").add("B.png", "B").add("a.png", "a");
    if (noLink.empty()) {
      writer.add("link", "linked");
    }
    return writer.add("\xc3\xa9t\xc3\xa9", "summer").build();
  };
  const std::string expected = assets(ArchiveWriter().add("single", "s"));
  for (const std::string operand : {"assets", "assets/", "./assets//"}) {
    SCOPED_TRACE(operand);
    expectRun(run({"create", "-f", "out.pac", "single", operand}), "", "", 0);
    EXPECT_EQ(readFile(path("out.pac")), expected);
  }
  // -C: the directory is found relative to DIR, as the FILEs are.
  expectRun(run({"create", "-C", "assets", "c.pac", "."}), "", "", 0);
  EXPECT_EQ(readFile(path("c.pac")), assets(ArchiveWriter()));
  // A FILE above DIR, through "..".
  expectRun(run({"create", "-C", "assets", "up.pac", "../single", "./a.png"}), "", "", 0);
  EXPECT_EQ(readFile(path("up.pac")), ArchiveWriter().add("single", "s").add("a.png", "a").build());
  // An empty directory stands for no files.
  directory("none");
  expectRun(run({"create", "empty.pac", "none"}), "", "", 0);
  EXPECT_EQ(readFile(path("empty.pac")), ArchiveWriter().build());
  if (!noLink.empty()) {
    GTEST_SKIP() << "a link in the directory was not tried: " << noLink;
  }
}

TEST_F(FileOperandsTest, AFolderInsideIsRefusedByName) {
  directory("game");
  directory("game/levels");
  directory("other");
  file("game/a", "a");
  file("other/b", "b");
  const std::string noLink = sorvel::test::symbolicLinkOrWhyNot("../other", path("game/shortcut"));
  const std::string refused =
      "filpac: game/levels: is a directory; an archive holds no folders, only files\n" +
      std::string(noLink.empty() ? "filpac: game/shortcut: is a directory; an archive holds no "
                                   "folders, only files\n"
                                 : "");
  expectRun(run({"create", "out.pac", "game"}), "", refused, 1);
  const std::string start = ArchiveWriter().add("a", "old").build();
  file("a.pac", start);
  expectRun(run({"update", "a.pac", "game"}), "", refused, 1);
  EXPECT_EQ(readFile(path("a.pac")), start);
  EXPECT_EQ(work_.list(), (Names{"a.pac", "game", "other"}));
  if (!noLink.empty()) {
    GTEST_SKIP() << "a link to a directory was not tried: " << noLink;
  }
}

TEST_F(FileOperandsTest, AnUnreadableDirectoryIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits that would lock a directory";
#else
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads a directory whatever its mode";
  }
  directory("locked");
  file("locked/a", "a");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  expectRun(run({"create", "out.pac", "locked"}), "", "filpac: locked: Permission denied\n", 1);
  ASSERT_EQ(::chmod(path("locked").c_str(), 0755), 0);
  EXPECT_EQ(work_.list(), (Names{"locked"}));
#endif
}

} // namespace
} // namespace filpac
