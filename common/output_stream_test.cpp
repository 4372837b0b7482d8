#include "common/output_stream.h"

#include "testing/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif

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
  // The stream writes to a descriptor number that first refuses every write
  // (a sealed memory file) and then, once the failure is recorded, stands
  // for a working file: anything written or flushed after the failure would
  // arrive there.
#ifdef _WIN32
  // Windows has no sealed files: a file open for reading only refuses the
  // writes there.
  const test::TempDir scratch;
  test::writeFile(scratch.file("sealed"), "");
  const int sealed = test::openForTest(scratch.file("sealed"), test::OpenFor::kRead);
  const int working = test::openForTest(scratch.file("working"), test::OpenFor::kReadWrite);
  // The system's code for a handle without the right to write.
  constexpr int kRefused = EACCES;
#else
  const int sealed = ::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(sealed, 0);
  ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE), 0);
  const int working = ::memfd_create("working", MFD_CLOEXEC);
  constexpr int kRefused = EPERM;
#endif
  ASSERT_GE(sealed, 0);
  ASSERT_GE(working, 0);

  OutputStream out(sealed, OutputStream::Buffering::kFull);
  out.write("lost\n");
  EXPECT_EQ(out.error(), 0);
  out.flush();
  EXPECT_EQ(out.error(), kRefused);

#ifdef _WIN32
  ASSERT_EQ(::_dup2(working, sealed), 0);
#else
  ASSERT_EQ(::dup3(working, sealed, O_CLOEXEC), sealed);
#endif
  out.write("later\n");
  out.write(std::string(OutputStream::kBufferSize, 'x')); // past the buffer: written at once
  out.flush();
  out.fail(ENOSPC);
  out.flush();
  EXPECT_EQ(out.error(), kRefused) << "the first failure stays";
  EXPECT_EQ(test::readDescriptor(working), "") << "nothing after the failure was written";

  // A failure recorded by the caller also drops what the buffer holds.
  CapturedOutput captured(OutputStream::Buffering::kFull);
  captured.stream().write("held\n");
  captured.stream().fail(EIO);
  captured.stream().write("after\n");
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(captured.stream().error(), EIO);
  ::close(sealed);
  ::close(working);
}

TEST(OutputStreamTest, LineBufferedOnATerminalOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no pseudo-terminal (a console's buffering is the console tests')";
#else
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    GTEST_SKIP() << "no pseudo-terminal: posix_openpt failed";
  }
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const char* slaveName = ::ptsname(master);
  ASSERT_NE(slaveName, nullptr);
  const int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const int file = ::memfd_create("file", MFD_CLOEXEC);
  ASSERT_GE(file, 0);

  EXPECT_EQ(OutputStream::bufferingFor(slave), OutputStream::Buffering::kLine);
  EXPECT_EQ(OutputStream::bufferingFor(pipeFds[1]), OutputStream::Buffering::kFull);
  EXPECT_EQ(OutputStream::bufferingFor(file), OutputStream::Buffering::kFull);
  EXPECT_EQ(OutputStream::bufferingFor(-1), OutputStream::Buffering::kFull);

  for (const int fd : {master, slave, pipeFds[0], pipeFds[1], file}) {
    ::close(fd);
  }
#endif
}

} // namespace
} // namespace sorvel
