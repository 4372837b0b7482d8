/*
 * Checks that a temporary file is put under its final name, or vanishes, without touching anything
 * else. Each test creates the temporary through the descriptor of an open directory, writes its
 * data and then commits it with or without leave to replace, or drops it. The outcome is read back
 * from the disk: the listing of the target directory, the contents, and a second directory that
 * links point into.
 */
#include "filpac/file_placement.h"

#include "testing/special_files.h"
#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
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
    dir_ = sorvel::UniqueFd(
        sorvel::test::openForTest(target_.path(), sorvel::test::OpenFor::kDirectory));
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
  const std::string noLink =
      sorvel::test::symbolicLinkOrWhyNot(outside_.file("absent"), target_.file("DANGLING"));
  Names names = {"FILE"};
  if (noLink.empty()) {
    // It goes to the front because names is later compared with a listing in alphabetical order.
    names.insert(names.begin(), "DANGLING");
  }
  for (const std::string& name : names) {
    TemporaryFile file;
    fill(file, "new");
    EXPECT_EQ(file.commit(name, false), EEXIST);
  }
  EXPECT_EQ(target_.list(), names);
  EXPECT_EQ(readFile(target_.file("FILE")), "old");
  // A commit that followed DANGLING would have created "absent" here.
  EXPECT_EQ(outside_.list(), Names{});
  if (!noLink.empty()) {
    GTEST_SKIP() << "a dangling link was not tried: " << noLink;
  }
}

TEST_P(TemporaryFileTest, ReplaceSwapsTheObjectAndNeverWritesThroughIt) {
  writeFile(outside_.file("victim"), "victim");
  Names made;
  std::string notMade;
  // Each element must deduce to the same pair type, a literal decaying to const char* beside a
  // std::string that is empty on success. The kinds stand in alphabetical order so that made can
  // equal the listing.
  for (const auto& [name, why] :
       {std::pair{"FIFO", sorvel::test::makeFifoAt(target_.file("FIFO"))},
        std::pair{"HARD",
                  sorvel::test::hardLinkOrWhyNot(outside_.file("victim"), target_.file("HARD"))},
        std::pair{"LINK",
                  sorvel::test::symbolicLinkOrWhyNot(outside_.file("victim"), target_.file("LINK"))}}) {
    if (why.empty()) {
      made.push_back(name);
    } else {
      notMade.append(notMade.empty() ? "" : "; ").append(why);
    }
  }
  for (const std::string& name : made) {
    TemporaryFile file;
    fill(file, name);
    EXPECT_EQ(file.commit(name, true), 0);
    EXPECT_EQ(sorvel::test::kindAt(target_.file(name)), "<file>") << name;
    EXPECT_EQ(readFile(target_.file(name)), name);
  }
  EXPECT_EQ(readFile(outside_.file("victim")), "victim");
  EXPECT_EQ(target_.list(), made);
  if (!notMade.empty()) {
    GTEST_SKIP() << "not all kinds were tried: " << notMade;
  }
}

TEST_P(TemporaryFileTest, ADirectoryIsNotReplacedAndTheTemporaryGoes) {
  ASSERT_EQ(sorvel::test::makeDirectory(target_.file("DIR")), 0);
  TemporaryFile file;
  fill(file, "data");
  EXPECT_EQ(file.commit("DIR", true), EISDIR);
  // The listing is read while file is still alive, so commit itself must have left no temporary
  // behind; the destructor has not run yet.
  EXPECT_EQ(target_.list(), Names{"DIR"});
}

TEST_P(TemporaryFileTest, AnAbandonedTemporaryLeavesNothing) {
  {
    // The inner scope runs the destructor before the directory is listed.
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
