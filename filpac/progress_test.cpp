/*
 * Drives Progress with a hand-set clock and a scratch file in place of a terminal, then compares
 * the exact bytes written. The fixture owns the descriptor and the time; a test moves the time
 * forward, calls update and reads the file back. Progress::line is checked on its own, since it
 * needs neither.
 */
#include "filpac/progress.h"

#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace filpac {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProgressTest : public ::testing::Test {
protected:
  ProgressTest()
      : fd_(sorvel::test::openForTest(scratch_.file("progress"),
                                      sorvel::test::OpenFor::kReadWrite)) {}
  ~ProgressTest() override { ::close(fd_); }
  Progress::Clock clock() {
    // Reads now_ through this at each call, so a later change to now_ reaches a Progress already
    // built.
    return [this] { return now_; };
  }
  std::string shown() { return sorvel::test::readDescriptor(fd_); }

  // Must stay declared before fd_, whose initializer asks it for a path.
  sorvel::test::TempDir scratch_;
  int fd_;
  Clock::time_point now_{};
};

TEST_F(ProgressTest, AppearsAfterHalfASecondRedrawsInPlaceAndIsCleared) {
  const std::string erase = "\r\033[K";
  {
    Progress progress(fd_, true, 4, 4 << 20, clock());
    now_ += 400ms;
    progress.update(1, 1 << 20);
    EXPECT_EQ(shown(), "");
    now_ += 200ms;
    progress.update(2, 2 << 20);
    const std::string first = erase + "filpac: 2/4 entries, 2.0 MiB of 4.0 MiB, 50%";
    EXPECT_EQ(shown(), first);
    now_ += 50ms; // too soon for a redraw
    progress.update(3, 3 << 20);
    EXPECT_EQ(shown(), first);
    // 150 ms after the last drawing, though only 100 ms after the last update.
    now_ += 100ms;
    progress.update(3, 3 << 20);
    EXPECT_EQ(shown(), first + erase + "filpac: 3/4 entries, 3.0 MiB of 4.0 MiB, 75%");
  }
  EXPECT_EQ(shown().substr(shown().size() - erase.size()), erase) << "cleared at the end";
}

TEST_F(ProgressTest, NothingWhenNotATerminalOrQuick) {
  {
    Progress progress(fd_, false, 1, 1, clock());
    now_ += 10s;
    progress.update(0, 0);
  }
  {
    Progress progress(fd_, true, 1, 1, clock());
    progress.update(0, 0);
    progress.clear();
  }
  EXPECT_EQ(shown(), "");
}

TEST(ProgressLine, Counts) {
  // 1.5 of 12 MiB is 12.5%, shown as 12; the percentage follows the bytes, as 3 of 10 entries
  // would give 30.
  EXPECT_EQ(Progress::line(3, 10, 1572864, 12582912),
            "filpac: 3/10 entries, 1.5 MiB of 12.0 MiB, 12%");
  EXPECT_EQ(Progress::line(0, 0, 0, 0), "filpac: 0/0 entries, 0.0 MiB of 0.0 MiB, 100%");
}

} // namespace
} // namespace filpac
