// Test-only, Windows: a new console of this test process's own, to read
// back what was written to it as characters. Wine without a display has no
// console to give (and asking for one waits for seconds before it fails),
// so a test skips with the reason this gives.
#pragma once

#ifdef _WIN32
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace sorvel::test {

struct FreshConsole {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int fd = -1;             // over `handle`, for writing
  std::string unavailable; // why there is none, when there is none
};

inline FreshConsole freshConsole() {
  FreshConsole console;
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr &&
      std::getenv("DISPLAY") == nullptr) {
    console.unavailable = "no console can be made here: Wine without a display has none";
    return console;
  }
  ::FreeConsole();
  ::AllocConsole();
  console.handle =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console.handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(console.handle, &mode)) {
    console.unavailable = "no console can be made here (Wine without a display has none)";
    return console;
  }
  console.fd =
      ::_open_osfhandle(reinterpret_cast<std::intptr_t>(console.handle), _O_WRONLY | _O_BINARY);
  return console;
}

// The characters shown on `console` from its first cell, at most `count`.
inline std::wstring shownOn(HANDLE console, std::size_t count) {
  std::wstring shown(count, L'\0');
  DWORD got = 0;
  if (!::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                     COORD{0, 0}, &got)) {
    got = 0;
  }
  shown.resize(got);
  return shown;
}

} // namespace sorvel::test
#endif
