// Text on a Windows console: every character shown as itself, whatever the
// console's code page, also where a piece of text ends inside a character.
#include "system/standard_streams.h"
#include "testing/windows_console.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

TEST(ConsoleTest, UnicodeReachesTheConsoleAsItsCharacters) {
#ifdef _WIN32
  const test::FreshConsole fresh = test::freshConsole();
  if (!fresh.unavailable.empty()) {
    GTEST_SKIP() << fresh.unavailable;
  }
  const HANDLE console = fresh.handle;
  const int fd = fresh.fd;
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isTerminal(fd));
  // 4095 ASCII bytes, then a three-byte character across the first piece's
  // end, then characters of one, two, three and four bytes.
  const std::string text = std::string(4095, 'a') + "\xe6\x97\xa5" + "x\xc3\xa9\xe2\x82\xac";
  const std::wstring expected = std::wstring(4095, L'a') + L"\u65e5x\u00e9\u20ac";
  ::SetConsoleCP(437);
  ::SetConsoleOutputCP(437);
  ASSERT_EQ(writeToTerminal(fd, text.data(), text.size()), 0);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  const std::wstring shown = test::shownOn(console, expected.size() + 64);
  // Wide characters take two cells on some consoles: compare without the
  // blanks.
  std::wstring compact;
  for (const wchar_t c : shown) {
    if (c != L' ') {
      compact += c;
    }
  }
  EXPECT_EQ(compact.substr(0, expected.size()), expected);
  ::_close(fd);
#else
  GTEST_SKIP() << "Linux terminals take the UTF-8 bytes as they are (writeToTerminal is "
                  "writeAll); the terminal output tests run sorvel on a pseudo-terminal";
#endif
}

} // namespace
} // namespace sorvel
