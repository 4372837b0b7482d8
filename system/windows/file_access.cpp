#include "system/file_access.h"

#include "system/unnamed_file.h"
#include "system/windows/win32.h"

#include <winternl.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace sorvel {

int openForReading(const std::string& path, UniqueFd& fd, OthersMay others) noexcept {
  fd.reset();
  std::wstring wide;
  if (!windows::systemPath(path, wide)) {
    return EINVAL;
  }
  // Others may read the file meanwhile, but never write it; a directory
  // opens too (backup semantics), so that it is refused as one rather than
  // with a failed open.
  const DWORD sharing =
      others == OthersMay::kReadAndRemove ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ;
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return windows::errnoFrom(::GetLastError());
  }
  const int descriptor =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  fd = UniqueFd(descriptor);
  return 0;
}

int fileStatus(int fd, FileStatus& status) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  using Kind = FileStatus::Kind;
  status = FileStatus{};
  // GetFileType says FILE_TYPE_UNKNOWN both for a failure and for a type it
  // does not know; only the error code tells them apart.
  ::SetLastError(NO_ERROR);
  switch (::GetFileType(handle)) {
  case FILE_TYPE_DISK: {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
      return windows::errnoFrom(::GetLastError());
    }
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.kind = directory ? Kind::kDirectory : Kind::kRegular;
    status.size = directory ? 0 : (std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    status.identity = {info.dwVolumeSerialNumber,
                       std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return 0;
  }
  case FILE_TYPE_PIPE:
    status.kind = Kind::kStream;
    return 0;
  case FILE_TYPE_CHAR:
    status.kind = Kind::kOther;
    return 0;
  default:
    if (const DWORD error = ::GetLastError(); error != NO_ERROR) {
      return windows::errnoFrom(error);
    }
    status.kind = Kind::kOther;
    return 0;
  }
}

namespace {

// A FILETIME counts 100 ns from the start of 1601.
FileTime timeFrom(LARGE_INTEGER time) noexcept {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kFrom1601To1970 = 11'644'473'600;
  const std::int64_t ticks = time.QuadPart;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    --seconds;
    rest += kTicksPerSecond;
  }
  return {seconds - kFrom1601To1970, rest * 100};
}

} // namespace

int openForReadingAt(int dirFd, const char* path, UniqueFd& fd, OthersMay others) noexcept {
  fd.reset();
  try {
    if (dirFd == kWorkingDirectory || windows::isAbsolute(path)) {
      return openForReading(path, fd, others);
    }
    std::wstring wide;
    if (const int error = windows::pathIn(dirFd, path, wide); error != 0) {
      return error;
    }
    return openForReading(windows::narrow(wide), fd, others);
  } catch (...) {
    return ENOMEM;
  }
}

int fileVersion(int fd, FileVersion& version) noexcept {
  version = FileVersion{};
  if (const int error = fileStatus(fd, version.status); error != 0) {
    return error;
  }
  FILE_BASIC_INFO basic{};
  if (version.status.kind == FileStatus::Kind::kRegular ||
      version.status.kind == FileStatus::Kind::kDirectory) {
    if (!::GetFileInformationByHandleEx(windows::handleOf(fd), FileBasicInfo, &basic,
                                        sizeof basic)) {
      return windows::errnoFrom(::GetLastError());
    }
    version.modified = timeFrom(basic.LastWriteTime);
    version.changed = timeFrom(basic.ChangeTime);
  }
  return 0;
}

// Opened for its attributes only, shared with everyone, links followed.
int fileVersionAt(int dirFd, const char* path, FileVersion& version) noexcept {
  std::wstring wide;
  try {
    if (dirFd == kWorkingDirectory || windows::isAbsolute(path)) {
      if (!windows::systemPath(path, wide)) {
        return EINVAL;
      }
    } else if (const int error = windows::pathIn(dirFd, path, wide); error != 0) {
      return error;
    }
  } catch (...) {
    return ENOMEM;
  }
  const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return windows::errnoFrom(::GetLastError());
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  const UniqueFd fd(descriptor);
  return fileVersion(fd.get(), version);
}

// Whether the handle was opened with the right to read its data, as the
// object manager granted it: a handle open for writing only is no source.
int openForReadingAlready(int fd, bool& readable) noexcept {
  readable = false;
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (::NtQueryObject(handle, ObjectBasicInformation, &basic, sizeof basic, &length) < 0) {
    return EBADF;
  }
  readable = (basic.GrantedAccess & FILE_READ_DATA) != 0;
  return 0;
}

int mayReadAt(int, const char*) noexcept {
  return 0;
}

// A pipe handle waits for data already: nothing to change.
int waitForData(int) noexcept {
  return 0;
}

// The hint was given when the file was opened (FILE_FLAG_SEQUENTIAL_SCAN).
void adviseSequential(int) noexcept {}

bool onMemoryFileSystem(const char*) noexcept {
  return false;
}

bool directoryInMemory(int) noexcept {
  return false;
}

// The C runtime's table of descriptors holds 2048 of them.
std::uint64_t openFileLimit() noexcept {
  return 2048;
}

bool raiseOpenFileLimit(std::uint64_t, std::uint64_t& limit) noexcept {
  limit = openFileLimit();
  return true;
}

int readSome(int fd, void* data, std::size_t size, std::size_t& received) noexcept {
  received = 0;
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  DWORD got = 0;
  const auto part = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : (DWORD{1} << 30));
  if (!::ReadFile(handle, data, part, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // The writer's end closed: the end of the stream, as on Linux.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return 0;
    }
    // A directory opens (backup semantics) but has no data to read: told as
    // Linux tells it.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
    return windows::errnoFrom(error);
  }
  received = got;
  return 0;
}

} // namespace sorvel
