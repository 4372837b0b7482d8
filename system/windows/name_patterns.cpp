/*
 * Matches a name against a wildcard pattern, and finds the final path of an existing file or
 * directory with links followed. Both convert UTF-8 to wide strings for the system and turn
 * exceptions into return values.
 */
#include "system/name_patterns.h"

#include "system/windows/win32.h"

#include <cerrno>
#include <shlwapi.h>

namespace sorvel {

// Text that cannot be widened counts as no match.
bool matchesPattern(const char* pattern, const char* name) noexcept {
  try {
    std::wstring widePattern, wideName;
    if (!windows::widen(pattern, widePattern) || !windows::widen(name, wideName)) {
      return false;
    }
    // One pattern, not a list separated by semicolons.
    return ::PathMatchSpecExW(wideName.c_str(), widePattern.c_str(), PMSF_NORMAL) == S_OK;
  } catch (...) {
    return false;
  }
}

int resolvedPath(const std::string& path, std::string& resolved) noexcept {
  try {
    std::wstring wide;
    if (!windows::systemPath(path, wide)) {
      return EINVAL;
    }
    // Without the backup flag a directory could not be opened.
    const HANDLE handle = ::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return windows::errnoFrom(::GetLastError());
    }
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(
        handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    // A buffer too small yields the size needed, terminator included; success yields the length
    // without it. A 300-character path returns 301, then 300.
    if (length >= final.size()) {
      final.assign(length + 1, L'\0');
      length = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED);
    }
    // Taken before CloseHandle, which may overwrite it.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (length == 0 || length >= final.size()) {
      return windows::errnoFrom(error);
    }
    final.resize(length);
    resolved = windows::narrow(final);
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

} // namespace sorvel
