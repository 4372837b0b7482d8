// Expectations shared by the whole-binary tests: what a run left on its
// streams, and sparse input files. For the gtest tests only: it asserts
// through gtest, which the fuzz targets do not link.
#pragma once

#include "testing/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace sorvel::test {

// The run wrote exactly `out` and `err` and ended with `status`.
inline void expectRun(const RunResult& result, const std::string& out, const std::string& err = "",
                      int status = 0) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.status, status);
}

// A sparse file of `size` bytes: `head` at its start and `tail` at
// `tailOffset`, holes (no blocks kept) everywhere else.
inline void makeSparse(const std::string& path, const std::string& head, off_t size,
                       off_t tailOffset = 0, const std::string& tail = "") {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  if (!tail.empty()) {
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tailOffset),
              static_cast<ssize_t>(tail.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::close(fd), 0);
}

} // namespace sorvel::test
