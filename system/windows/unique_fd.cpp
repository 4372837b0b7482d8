#include "system/unique_fd.h"

#include "system/windows/win32.h"

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace sorvel {
namespace {

// One request moves at most this much: ReadFile and WriteFile count in 32
// bits.
constexpr std::size_t kMostPerRequest = std::size_t{1} << 30;

} // namespace

int UniqueFd::close() noexcept {
  if (fd_ < 0) {
    return 0;
  }
  // The C runtime closes the handle with the descriptor.
  return ::_close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) {
    ::_close(std::exchange(fd_, -1));
  }
}

UniqueFd duplicateFd(int fd) noexcept {
  // Handles are not inherited unless a child is started asking for it.
  return UniqueFd(::_dup(fd));
}

UniqueFd duplicateForReading(int fd) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK &&
      ::NtQueryObject(handle, ObjectBasicInformation, &basic, sizeof basic, &length) >= 0 &&
      (basic.GrantedAccess & FILE_READ_DATA) != 0) {
    const HANDLE reopened = ::ReOpenFile(handle, GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened != INVALID_HANDLE_VALUE) {
      const int descriptor =
          ::_open_osfhandle(reinterpret_cast<intptr_t>(reopened), _O_RDONLY | _O_BINARY);
      if (descriptor >= 0) {
        return UniqueFd(descriptor);
      }
      ::CloseHandle(reopened);
    }
  }
  return duplicateFd(fd);
}

// Written through the handle, not the C runtime's _write: a descriptor in
// text mode would turn every LF into CR LF, and which bytes reach a file is
// the caller's to decide.
int writeAll(int fd, const void* data, std::size_t size) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min(size, kMostPerRequest));
    if (!::WriteFile(handle, bytes, part, &written, nullptr)) {
      return windows::errnoFrom(::GetLastError());
    }
    if (written == 0) {
      return EIO;
    }
    bytes += written;
    size -= written;
  }
  return 0;
}

// Windows has no gathered write to a pipe or a console: the parts are
// joined first, into one WriteFile.
int writeParts(int fd, std::span<const std::string_view> parts) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  char joined[4096];
  std::size_t used = 0;
  for (const std::string_view part : parts) {
    const std::size_t n = std::min(part.size(), sizeof joined - used);
    std::copy_n(part.data(), n, joined + used);
    used += n;
  }
  DWORD written = 0;
  return ::WriteFile(handle, joined, static_cast<DWORD>(used), &written, nullptr)
             ? 0
             : windows::errnoFrom(::GetLastError());
}

namespace {

// A read by position on a handle opened for synchronous access leaves its
// file pointer after what was read, which pread never does: the pointer is
// put back, so that a descriptor the caller reads on (the library copies
// from one it is given) keeps its offset. A pipe has no pointer to keep.
class FilePointerKept {
public:
  explicit FilePointerKept(HANDLE handle) noexcept : handle_(handle) {
    kept_ = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &at_, FILE_CURRENT) != 0;
  }
  ~FilePointerKept() {
    if (kept_) {
      (void)::SetFilePointerEx(handle_, at_, nullptr, FILE_BEGIN);
    }
  }
  FilePointerKept(const FilePointerKept&) = delete;
  FilePointerKept& operator=(const FilePointerKept&) = delete;

private:
  HANDLE handle_;
  LARGE_INTEGER at_{};
  bool kept_ = false;
};

// One read of at most kMostPerRequest bytes at `at`: the request carries
// its offset (OVERLAPPED), as pread does; on a handle opened for
// synchronous access it waits for the data. Returns 0 with `got` (0 at the
// end of the file), or the error code.
int readRequestAt(HANDLE handle, void* data, std::size_t size, std::uint64_t at,
                  DWORD& got) noexcept {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  got = 0;
  if (!::ReadFile(handle, data, static_cast<DWORD>(std::min(size, kMostPerRequest)), &got,
                  &where)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : windows::errnoFrom(error);
  }
  return 0;
}

} // namespace

int readAllAt(int fd, void* data, std::size_t size, std::int64_t offset,
              std::size_t& received) noexcept {
  received = 0;
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  const FilePointerKept kept(handle);
  auto* bytes = static_cast<char*>(data);
  while (received < size) {
    DWORD got = 0;
    if (const int error = readRequestAt(handle, bytes + received, size - received,
                                        static_cast<std::uint64_t>(offset) + received, got);
        error != 0) {
      return error;
    }
    if (got == 0) {
      break;
    }
    received += got;
  }
  return 0;
}

int readOnceAt(int fd, void* data, std::size_t size, std::int64_t offset,
               std::size_t& received) noexcept {
  received = 0;
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  const FilePointerKept kept(handle);
  DWORD got = 0;
  if (const int error = readRequestAt(handle, data, size, static_cast<std::uint64_t>(offset), got);
      error != 0) {
    return error;
  }
  received = got;
  return 0;
}

} // namespace sorvel
