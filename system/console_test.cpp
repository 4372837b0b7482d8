// Text on a Windows console: every character shown as itself, whatever the
// console's code page, also where a piece of text ends inside a character.
#include "system/standard_streams.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace sorvel {
namespace {

TEST(ConsoleTest, UnicodeReachesTheConsoleAsItsCharacters) {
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
  std::wstring shown(expected.size() + 64, L'\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &got));
  shown.resize(got);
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
