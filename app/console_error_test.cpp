// sorvel's Error line on a Windows console: written through the console's
// wide output, so that it reads as its characters whatever the console's
// code page, as the table does.
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "system/standard_streams.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace sorvel {
namespace {

TEST(ConsoleErrorTest, TheErrorLineReachesTheConsoleAsText) {
#ifdef _WIN32
  // Wine without a display has no console to give, and asking for one
  // waits for seconds before it fails.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr &&
      std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no console can be made here: Wine without a display has none";
  }
  ::FreeConsole();
  ::AllocConsole();
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
    GTEST_SKIP() << "no console can be made here (Wine without a display has none)";
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  // A standard output that failed: the run ends with the Error line.
  OutputStream out(fd, OutputStream::Buffering::kLine, true, OutputStream::LineEnds::kCrLf);
  out.fail(EBADF);
  const std::string_view arguments[] = {"sorvel"};
  EXPECT_EQ(runCommand(arguments, out, fd), 1);
  std::wstring shown(256, L'\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &got));
  shown.resize(got);
  EXPECT_EQ(shown.substr(0, 7), L"Error: ");
  ::_close(fd);
#else
  GTEST_SKIP() << "a Linux terminal takes the line's bytes as they are, as a file does";
#endif
}

} // namespace
} // namespace sorvel
