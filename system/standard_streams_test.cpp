#include "system/standard_streams.h"

#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sorvel {
namespace {

TEST(OccupyIfClosed, FillsAClosedDescriptorWithSomethingUnwritable) {
  const test::TempDir scratch;
  test::writeFile(scratch.file("file"), "");
  const int fd = test::openForTest(scratch.file("file"), test::OpenFor::kRead);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(occupyIfClosed(fd)) << "an open descriptor stays as it is";
  ASSERT_EQ(::close(fd), 0);
  // `fd` was the lowest free number, so after its close it is again.
  EXPECT_TRUE(occupyIfClosed(fd));
  EXPECT_EQ(::write(fd, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
}

} // namespace
} // namespace sorvel
