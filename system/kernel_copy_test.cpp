// The copier against files that make each way of copying run and fail:
// every case checks the bytes that arrived and which side it blames.
#include "system/kernel_copy.h"

#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 7 + (i >> 10));
  }
  return bytes;
}

class KernelCopyTest : public ::testing::Test {
protected:
  void SetUp() override {
    writeFile(dir_.file("in"), input_);
    in_ = UniqueFd(test::openForTest(dir_.file("in"), test::OpenFor::kRead));
    ASSERT_TRUE(in_.valid());
  }
  UniqueFd output(const char* name) const {
    return UniqueFd(test::openForTest(dir_.file(name), test::OpenFor::kCreate));
  }
  const std::string input_ = pattern(600000);
  TempDir dir_;
  UniqueFd in_;
};

TEST_F(KernelCopyTest, CopiesARangeByPositionInEveryWay) {
  struct Case {
    const char* what;
    std::size_t buffer; // 0: the copier's own
    std::uint64_t offset;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"a range from the middle", 0, 12345, 400000},
      {"the whole file", 0, 0, 600000},
      {"through a small lent buffer", 4099, 1, 599999},
      {"nothing", 0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UniqueFd out = output("out");
    std::vector<std::uint8_t> lent(c.buffer);
    KernelCopier copier(lent);
    const CopyResult result = copier.copy(in_.get(), c.offset, out.get(), c.size);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.copied, c.size);
    EXPECT_TRUE(readFile(dir_.file("out")) == input_.substr(c.offset, c.size));
    // The input is read by position: its own offset stays.
    EXPECT_EQ(::lseek(in_.get(), 0, SEEK_CUR), 0);
  }
}

TEST_F(KernelCopyTest, AnInputThatEndsEarlyIsToldApartFromAFailure) {
  const UniqueFd out = output("out");
  KernelCopier copier;
  const CopyResult result = copier.copy(in_.get(), 599000, out.get(), 5000);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.readError, 0);
  EXPECT_EQ(result.writeError, 0);
  EXPECT_EQ(result.copied, 1000u);
  EXPECT_TRUE(readFile(dir_.file("out")) == input_.substr(599000));
}

TEST_F(KernelCopyTest, StepsDownForAPipeAndBlamesTheSideThatFailed) {
  // To a pipe, copy_file_range is refused and sendfile does it (Windows
  // copies through memory whatever the output).
  int ends[2];
  ASSERT_EQ(test::makePipe(ends), 0);
  const UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  KernelCopier toPipe;
  EXPECT_TRUE(toPipe.copy(in_.get(), 0, writeEnd.get(), 1000).ok());
  EXPECT_EQ(toPipe.method(), test::kOnWindows ? KernelCopier::Method::kThroughMemory
                                              : KernelCopier::Method::kSendfile);
  std::string got(2000, '\0');
  ASSERT_EQ(::read(readEnd.get(), got.data(), static_cast<unsigned>(got.size())), 1000);
  got.resize(1000);
  EXPECT_TRUE(got == input_.substr(0, 1000));

  struct Case {
    const char* what;
    const char* in;  // opened read-only
    const char* out; // opened write-only, or "in" read-only again
    int readError;
    int writeError;
  };
  const Case cases[] = {
      // Both kernel copies refuse a descriptor not open for writing; so
      // does the write through memory, which is where the blame lands.
      // (Windows: the code for a handle without the right to write.)
      {"an output not open for writing", "in", "in", 0, test::kOnWindows ? EACCES : EBADF},
      {"a full device", "in", "/dev/full", 0, ENOSPC},
      // A directory cannot be read, whatever copies it.
      {"an input that cannot be read", ".", "out", EISDIR, 0},
  };
  std::string notTried;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (test::kOnWindows && (c.out[0] == '/' || c.in[0] == '.')) {
      // No /dev/full there, and a directory is opened as one only.
      notTried.append(notTried.empty() ? "" : ", ").append(c.what);
      continue;
    }
    const std::string inPath = c.in[0] == '/' ? c.in : dir_.file(c.in);
    const UniqueFd in(test::openForTest(inPath, test::OpenFor::kRead));
    ASSERT_TRUE(in.valid());
    UniqueFd out;
    if (std::string(c.out) == "in") {
      out = UniqueFd(test::openForTest(dir_.file("in"), test::OpenFor::kRead));
    } else if (c.out[0] == '/') {
      out = UniqueFd(test::openForTest(c.out, test::OpenFor::kWrite));
    } else {
      out = output(c.out);
    }
    ASSERT_TRUE(out.valid());
    KernelCopier copier;
    const CopyResult result = copier.copy(in.get(), 0, out.get(), 70000);
    EXPECT_EQ(result.readError, c.readError);
    EXPECT_EQ(result.writeError, c.writeError);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.ended);
  }
  if (!notTried.empty()) {
    GTEST_SKIP() << "Windows has no /dev/full and reads no directory as a file: not tried: "
                 << notTried;
  }
}

} // namespace
} // namespace sorvel
