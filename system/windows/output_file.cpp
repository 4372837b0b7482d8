#include "system/output_file.h"

#include "system/directory.h"
#include "system/windows/win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace sorvel {
namespace {

// Opens `name` with the wide API, granting no sharing, and hands the handle
// to a C runtime descriptor.
int openWide(const char* name, DWORD disposition, DWORD flags, UniqueFd& fd) noexcept {
  fd.reset();
  std::wstring wide;
  if (!windows::systemPath(name, wide)) {
    return EINVAL;
  }
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return windows::errnoFrom(::GetLastError());
  }
  const int descriptor =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  fd = UniqueFd(descriptor);
  return 0;
}

} // namespace

// CREATE_NEW fails for anything at the name, a symbolic link or junction
// (dangling or not) included.
int createNewFile(const char* name, UniqueFd& fd) noexcept {
  return openWide(name, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, fd);
}

// The reparse point itself is opened, not what it points to, and refused as
// a symbolic link is on Linux.
int openStandingFile(const char* name, UniqueFd& fd) noexcept {
  if (const int error = openWide(name, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, fd);
      error != 0) {
    return error;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(windows::handleOf(fd.get()), &info)) {
    // Not a file on a disk (a device): nothing to examine, nothing to fill.
    return 0;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    fd.reset();
    return ELOOP;
  }
  return 0;
}

int examineStandingFile(int fd, StandingFile& file) noexcept {
  if (const int error = fileStatus(fd, file.status); error != 0) {
    return error;
  }
  file.links = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (file.status.kind == FileStatus::Kind::kRegular &&
      ::GetFileInformationByHandle(windows::handleOf(fd), &info)) {
    file.links = info.nNumberOfLinks;
  }
  file.userMayFill = true;
  return 0;
}

bool takeAccessOf(int directory, const char* name, int) noexcept {
  FileStatus status;
  try {
    return statusAt(directory, name, status) != ENOENT;
  } catch (...) {
    return false;
  }
}

int syncFile(int fd) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  return ::FlushFileBuffers(handle) ? 0 : windows::errnoFrom(::GetLastError());
}

int syncDirectory(int) noexcept {
  return 0;
}

void startWriteback(int, std::uint64_t, std::uint64_t) noexcept {}

int truncateToEmpty(int fd) noexcept {
  FILE_END_OF_FILE_INFO end{};
  return ::SetFileInformationByHandle(windows::handleOf(fd), FileEndOfFileInfo, &end, sizeof end)
             ? 0
             : windows::errnoFrom(::GetLastError());
}

} // namespace sorvel
