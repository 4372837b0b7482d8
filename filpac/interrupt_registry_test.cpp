// The registry of the names an interrupt removes (filpac/interrupts.h), as
// the temporaries use it: every way a named temporary ends gives its entry
// back, and a full registry refuses a new named temporary rather than
// leave it unseen by the handler.
#include "filpac/file_placement.h"
#include "filpac/interrupts.h"

#include "testing/special_files.h"
#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::TempDir;
using Names = std::vector<std::string>;
using Kind = TemporaryFile::Kind;

class InterruptRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = sorvel::UniqueFd(
        sorvel::test::openForTest(target_.path(), sorvel::test::OpenFor::kDirectory));
    ASSERT_TRUE(dir_.valid());
    ASSERT_EQ(sorvel::test::makeDirectory(target_.file("DIR")), 0);
  }

  TempDir target_;
  sorvel::UniqueFd dir_;
};

TEST_F(InterruptRegistryTest, EveryWayANamedTemporaryEndsGivesItsEntryBack) {
  // Named, taking a free name, replacing, refused by what stands there
  // (EEXIST, EISDIR), or abandoned: many times the registry's size.
  for (std::size_t round = 0; round < 4 * kMaxTrackedNames; ++round) {
    SCOPED_TRACE(round);
    TemporaryFile file;
    ASSERT_EQ(file.create(dir_.get(), Kind::kNamed), 0);
    switch (round % 5) {
    case 0:
      EXPECT_EQ(file.commit("NEW" + std::to_string(round), false), 0);
      break;
    case 1:
      EXPECT_EQ(file.commit("SAME", true), 0);
      break;
    case 2:
      EXPECT_EQ(file.commit("SAME", false), EEXIST);
      break;
    case 3:
      EXPECT_EQ(file.commit("DIR", true), EISDIR);
      break;
    default:
      break; // abandoned
    }
  }
  // And the unnamed kind, replacing through a hidden name.
  for (std::size_t round = 0; round < 2 * kMaxTrackedNames; ++round) {
    TemporaryFile file;
    ASSERT_EQ(file.create(dir_.get()), 0);
    EXPECT_EQ(file.commit("SAME", true), 0);
  }
  TemporaryFile last;
  EXPECT_EQ(last.create(dir_.get(), Kind::kNamed), 0);
}

TEST_F(InterruptRegistryTest, AFullRegistryRefusesANamedTemporary) {
  std::vector<std::unique_ptr<TemporaryFile>> held;
  for (std::size_t i = 0; i < kMaxTrackedNames; ++i) {
    held.push_back(std::make_unique<TemporaryFile>());
    ASSERT_EQ(held.back()->create(dir_.get(), Kind::kNamed), 0);
  }
  const Names full = target_.list();
  ASSERT_EQ(full.size(), kMaxTrackedNames + 1); // and DIR
  TemporaryFile refused;
  EXPECT_EQ(refused.create(dir_.get(), Kind::kNamed), EMFILE);
  EXPECT_EQ(target_.list(), full);
  // An unnamed file takes no entry (where the file system has them, it is
  // one; elsewhere it is named and refused too).
  TemporaryFile unnamed;
  const int unnamedError = unnamed.create(dir_.get());
  EXPECT_TRUE(unnamedError == 0 || unnamedError == EMFILE) << unnamedError;
  if (sorvel::test::kOnWindows && unnamedError == 0) {
    // Windows has no unnamed files: the seam's stand-in is a hidden file
    // removed at its close, which the registry does not track.
    EXPECT_EQ(target_.list().size(), full.size() + 1);
  } else {
    EXPECT_EQ(target_.list(), full);
  }
  // One that ends makes room for another.
  EXPECT_EQ(held.front()->commit("NAME", false), 0);
  TemporaryFile next;
  EXPECT_EQ(next.create(dir_.get(), Kind::kNamed), 0);
}

} // namespace
} // namespace filpac
