// sorvel's Error line on a Windows console: written through the console's
// wide output, so that it reads as its characters whatever the console's
// code page, as the table does.
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "system/standard_streams.h"
#include "testing/windows_console.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace sorvel {
namespace {

TEST(ConsoleErrorTest, TheErrorLineReachesTheConsoleAsText) {
#ifdef _WIN32
  const test::FreshConsole fresh = test::freshConsole();
  if (!fresh.unavailable.empty()) {
    GTEST_SKIP() << fresh.unavailable;
  }
  const HANDLE console = fresh.handle;
  const int fd = fresh.fd;
  ASSERT_GE(fd, 0);
  // A standard output that failed: the run ends with the Error line.
  OutputStream out(fd, OutputStream::Buffering::kLine, true, OutputStream::LineEnds::kCrLf);
  out.fail(EBADF);
  const std::string_view arguments[] = {"sorvel"};
  EXPECT_EQ(runCommand(arguments, out, fd), 1);
  const std::wstring shown = test::shownOn(console, 256);
  EXPECT_EQ(shown.substr(0, 7), L"Error: ");
  ::_close(fd);
#else
  GTEST_SKIP() << "a Linux terminal takes the line's bytes as they are, as a file does";
#endif
}

} // namespace
} // namespace sorvel
