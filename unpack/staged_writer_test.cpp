#include "unpack/staged_writer.h"

#include "archive/archive_image.h"
#include "testing/test_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

// The file is open for writing only: it is read through its /proc entry.
std::string contentsOf(const UniqueFd& file) {
  return test::readFile("/proc/self/fd/" + std::to_string(file.get()));
}

// On Windows a staged file is open for writing only, and no path opens it
// again for reading while it has no name.
constexpr const char* kWriteOnly =
    "a staged file is open for writing only on Windows, and cannot be read back before the "
    "listing names it";

class StagedWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < (3 << 20); ++i) {
      bytes_.push_back(static_cast<char>(i * 13 + (i >> 12)));
    }
    test::writeFile(inputs_.file("a.pac"), bytes_);
  }
  std::string bytes_;
  test::TempDir inputs_;
  test::TempDir dir_;
  test::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST_F(StagedWriterTest, HandsOverUnnamedFilesWithTheDataInOrder) {
  if (test::kOnWindows) {
    GTEST_SKIP() << kWriteOnly;
  }
  const ArchiveImage image = readWholeFile(inputs_.file("a.pac"));
  std::vector<StagedEntry> plan;
  for (std::uint16_t i = 0; i < 12; ++i) {
    plan.push_back({static_cast<std::uint16_t>(2 * i), i * 200000u, 100000u + i});
  }
  // Fewer workers and a shorter lead than entries: later ones wait.
  StagedWriter writer(image, plan, 3, 4);
  for (const StagedEntry& entry : plan) {
    const UniqueFd file = writer.take(entry.index);
    ASSERT_TRUE(file.valid());
    EXPECT_TRUE(contentsOf(file) == bytes_.substr(entry.offset, entry.size));
    // The entry after it is not in the plan, so not staged.
    EXPECT_FALSE(writer.take(static_cast<std::uint16_t>(entry.index + 1)).valid());
    // Nothing has a name until the listing gives it one.
    EXPECT_TRUE(dir_.list().empty());
  }
}

TEST_F(StagedWriterTest, FilesNotTakenVanish) {
  const ArchiveImage image = readWholeFile(inputs_.file("a.pac"));
  {
    StagedWriter writer(image, {{0, 0, 1 << 20}, {1, 1 << 20, 1 << 20}, {2, 0, 3 << 20}}, 2, 2);
    ASSERT_TRUE(writer.take(0).valid());
  }
  EXPECT_TRUE(dir_.list().empty());
}

TEST_F(StagedWriterTest, DataPastTheCutArchiveIsLeftToTheListing) {
  const ArchiveImage image = readWholeFile(inputs_.file("a.pac"));
  if (test::kOnWindows) {
    GTEST_SKIP() << "an archive that is read cannot be cut on Windows, which shares it for "
                    "reading only";
  }
  ASSERT_EQ(::truncate(inputs_.file("a.pac").c_str(), 1 << 20), 0);
  StagedWriter writer(image, {{0, 0, 1 << 20}, {1, 1 << 20, 1 << 20}}, 2, 2);
  EXPECT_TRUE(writer.take(0).valid());
  EXPECT_FALSE(writer.take(1).valid());
}

TEST_F(StagedWriterTest, TakeThatSkipsPlannedEntriesGetsItsFile) {
  if (test::kOnWindows) {
    GTEST_SKIP() << kWriteOnly;
  }
  // One worker with a lead of one: it fills the first file and waits for
  // the listing to take it. The listing skips it and asks for the second,
  // which the worker can only start once told that the lead has moved. A
  // writer that does not tell it waits for ever, so the run is a child
  // process that a watchdog thread ends. The pause lets the worker reach its wait
  // first, which is what makes the fault show; the result never depends
  // on it.
  // The child is a new run of this program, not a copy of a process that
  // may hold other threads (a sanitizer's, for one).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ArchiveImage image = readWholeFile(inputs_.file("a.pac"));
  const std::vector<StagedEntry> plan = {
      {0, 0, 4096}, {3, 1 << 20, 100000}, {5, 5, 200000}, {9, 2 << 20, 300000}};
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(60));
          std::_Exit(2);
        }).detach();
        StagedWriter writer(image, plan, 1, 1);
        ::usleep(200000);
        const UniqueFd second = writer.take(3);
        bool exact = second.valid() && contentsOf(second) == bytes_.substr(1 << 20, 100000);
        // Two skipped at once, the first of them possibly in work.
        const UniqueFd last = writer.take(9);
        exact = exact && last.valid() && contentsOf(last) == bytes_.substr(2 << 20, 300000);
        exact = exact && !writer.take(10).valid();
        // The child ends without destructors: it removes its own copies
        // of the fixture's directories first.
        std::error_code ignored;
        std::filesystem::remove_all(inputs_.path(), ignored);
        std::filesystem::remove_all(dir_.path(), ignored);
        std::_Exit(exact ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(dir_.list().empty());
}

} // namespace
} // namespace sorvel
