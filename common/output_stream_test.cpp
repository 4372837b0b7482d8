#include "common/output_stream.h"

#include "testing/test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

using test::CapturedOutput;

TEST(OutputStreamTest, FullBufferingHoldsTextUntilFlushOrFull) {
  CapturedOutput out(OutputStream::Buffering::kFull);
  out.stream().write("one\n");
  EXPECT_EQ(out.written(), "");
  const std::string big(OutputStream::kBufferSize, 'x');
  out.stream().write(big);
  // The buffer could not take the big text, so the line went out before it.
  EXPECT_EQ(out.written(), "one\n" + big);
  EXPECT_EQ(out.text(), "one\n" + big);
}

TEST(OutputStreamTest, LineBufferingFlushesAtEveryNewline) {
  CapturedOutput out(OutputStream::Buffering::kLine);
  out.stream().write("partial");
  EXPECT_EQ(out.written(), "");
  out.stream().write(" line\n");
  EXPECT_EQ(out.written(), "partial line\n");
}

TEST(OutputStreamTest, FailureIsKeptAndLaterOutputDropped) {
  OutputStream out(-1, OutputStream::Buffering::kFull);
  out.write("lost\n");
  EXPECT_EQ(out.error(), 0);
  out.flush();
  EXPECT_EQ(out.error(), EBADF);
  out.fail(ENOSPC);
  EXPECT_EQ(out.error(), EBADF);
}

} // namespace
} // namespace sorvel
