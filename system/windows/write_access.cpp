/*
 * Answers from volume flags and path attributes, without attempting a write; the permission and
 * replacement checks return 0 without looking at their arguments.
 */
#include "system/write_access.h"

#include "system/windows/win32.h"

#include <cerrno>

namespace sorvel {

int creationRefusalIn(int dirFd) noexcept {
  const HANDLE handle = windows::handleOf(dirFd);
  DWORD flags = 0;
  // A missing handle or a failed query falls through to 0, so only a volume reported as read-only
  // refuses.
  if (handle != INVALID_HANDLE_VALUE &&
      ::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME) != 0) {
    return EROFS;
  }
  return 0;
}

int mayWriteIn(int) noexcept {
  return 0;
}

int mayWriteAt(int, const char*) noexcept {
  return 0;
}

int replacementRefusalAt(int, const std::string&) noexcept {
  return 0;
}

int pathStands(const std::string& path) noexcept {
  std::wstring wide;
  // An exception leaving this noexcept function would terminate the process.
  try {
    if (!windows::systemPath(path, wide)) {
      return EINVAL;
    }
  } catch (...) {
    return ENOMEM;
  }
  return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES
             ? 0
             : windows::errnoFrom(::GetLastError());
}

} // namespace sorvel
