#include "system/standard_streams.h"

#include "system/windows/win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace sorvel {

bool occupyIfClosed(int fd) noexcept {
  if (windows::handleOf(fd) != INVALID_HANDLE_VALUE &&
      reinterpret_cast<intptr_t>(windows::handleOf(fd)) != -2) {
    return false;
  }
  // The lowest free descriptor is `fd`, as the lower ones are open by now.
  (void)::_open("NUL", _O_RDONLY | _O_BINARY);
  return true;
}

// A console, and only a console: _isatty also says yes for the NUL device.
bool isTerminal(int fd) noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(windows::handleOf(fd), &mode) != 0;
}

int writeToTerminal(int fd, const char* data, std::size_t size) noexcept {
  const HANDLE console = windows::handleOf(fd);
  // The text goes in pieces of at most this many bytes, each converted on
  // the stack: no allocation on the way to the screen.
  constexpr std::size_t kPiece = 4096;
  wchar_t wide[kPiece];
  while (size > 0) {
    std::size_t piece = size < kPiece ? size : kPiece;
    // A piece ends where a character does (a UTF-8 continuation byte is
    // 10xxxxxx), unless no character starts in its last four bytes.
    if (piece < size) {
      std::size_t end = piece;
      while (end > piece - 4 && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80) {
        --end;
      }
      piece = end;
    }
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(piece), wide,
                                            static_cast<int>(kPiece));
    DWORD written = 0;
    if (count <= 0 ||
        !::WriteConsoleW(console, wide, static_cast<DWORD>(count), &written, nullptr)) {
      return windows::errnoFrom(::GetLastError());
    }
    data += piece;
    size -= piece;
  }
  return 0;
}

// A write to a pipe whose reader is gone fails (ERROR_NO_DATA, EPIPE): no
// signal to ignore.
void ignoreBrokenPipes() noexcept {}

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(windows::narrow(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}

int endByBrokenPipe() noexcept {
  return 141;
}

} // namespace sorvel
