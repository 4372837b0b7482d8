// A test helper for the Windows build: holds a file open as another
// process would, granting no sharing (no other process may open it for
// reading, writing or deleting, nor rename it), while it runs a command
// with this process's standard streams, and ends with the command's exit
// status.
//   windows_hold_open FILE COMMAND [ARGUMENT...]
#include "system/windows/win32.h"

#include <cstdio>
#include <shellapi.h>
#include <string>

namespace {

// The command line of the arguments from `first` on, each quoted as the C
// runtime splits them (a test's arguments hold no quotes of their own).
std::wstring commandLine(int count, wchar_t** arguments, int first) {
  std::wstring line;
  for (int i = first; i < count; ++i) {
    if (!line.empty()) {
      line += L' ';
    }
    line += L'"';
    line += arguments[i];
    line += L'"';
  }
  return line;
}

} // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 3) {
    std::fputs("usage: windows_hold_open FILE COMMAND [ARGUMENT...]\n", stderr);
    return 125;
  }
  const HANDLE held = ::CreateFileW(arguments[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "windows_hold_open: cannot open the file (error %lu)\n", ::GetLastError());
    return 125;
  }
  std::wstring line = commandLine(count, arguments, 2);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "windows_hold_open: cannot run the command (error %lu)\n",
                 ::GetLastError());
    return 125;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(held);
  ::LocalFree(arguments);
  return static_cast<int>(status);
}
