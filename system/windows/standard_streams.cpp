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

} // namespace sorvel
