#include "filpac/file_placement.h"

#include "testing/test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Names = std::vector<std::string>;

class TemporaryFileTest : public ::testing::TestWithParam<TemporaryFile::Kind> {
protected:
  void SetUp() override {
    dir_ = sorvel::UniqueFd(::open(target_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_.valid());
  }
  // A temporary holding `data`, not yet named.
  void fill(TemporaryFile& file, const std::string& data) {
    ASSERT_EQ(file.create(dir_.get(), GetParam()), 0);
    ASSERT_EQ(sorvel::writeAll(file.fd(), data.data(), data.size()), 0);
  }

  TempDir target_;
  TempDir outside_;
  sorvel::UniqueFd dir_;
};

TEST_P(TemporaryFileTest, TakesAFreeNameAndLeavesNothingElse) {
  TemporaryFile file;
  fill(file, "data");
  EXPECT_EQ(file.commit("NAME", false), 0);
  EXPECT_EQ(target_.list(), Names{"NAME"});
  EXPECT_EQ(readFile(target_.file("NAME")), "data");
}

TEST_P(TemporaryFileTest, WithoutReplaceWhatStandsAtTheNameStays) {
  writeFile(target_.file("FILE"), "old");
  ASSERT_EQ(::symlink(outside_.file("absent").c_str(), target_.file("DANGLING").c_str()), 0);
  for (const char* name : {"FILE", "DANGLING"}) {
    TemporaryFile file;
    fill(file, "new");
    EXPECT_EQ(file.commit(name, false), EEXIST);
  }
  EXPECT_EQ(target_.list(), (Names{"DANGLING", "FILE"}));
  EXPECT_EQ(readFile(target_.file("FILE")), "old");
  EXPECT_EQ(outside_.list(), Names{});
}

TEST_P(TemporaryFileTest, ReplaceSwapsTheObjectAndNeverWritesThroughIt) {
  writeFile(outside_.file("victim"), "victim");
  ASSERT_EQ(::symlink(outside_.file("victim").c_str(), target_.file("LINK").c_str()), 0);
  ASSERT_EQ(::link(outside_.file("victim").c_str(), target_.file("HARD").c_str()), 0);
  ASSERT_EQ(::mkfifo(target_.file("FIFO").c_str(), 0600), 0);
  for (const char* name : {"LINK", "HARD", "FIFO"}) {
    TemporaryFile file;
    fill(file, name);
    EXPECT_EQ(file.commit(name, true), 0);
    struct stat st;
    ASSERT_EQ(::lstat(target_.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(readFile(target_.file(name)), name);
  }
  EXPECT_EQ(readFile(outside_.file("victim")), "victim");
  EXPECT_EQ(target_.list(), (Names{"FIFO", "HARD", "LINK"}));
}

TEST_P(TemporaryFileTest, ADirectoryIsNotReplacedAndTheTemporaryGoes) {
  ASSERT_EQ(::mkdir(target_.file("DIR").c_str(), 0755), 0);
  TemporaryFile file;
  fill(file, "data");
  EXPECT_EQ(file.commit("DIR", true), EISDIR);
  EXPECT_EQ(target_.list(), Names{"DIR"});
}

TEST_P(TemporaryFileTest, AnAbandonedTemporaryLeavesNothing) {
  {
    TemporaryFile file;
    fill(file, "half written");
  }
  EXPECT_EQ(target_.list(), Names{});
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TemporaryFileTest,
                         ::testing::Values(TemporaryFile::Kind::kUnnamedIfPossible,
                                           TemporaryFile::Kind::kNamed));

} // namespace
} // namespace filpac
