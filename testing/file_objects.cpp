/*
 * Puts the directory, link, file kind, time and sparse file operations behind one set of
 * functions, with a Win32 and a POSIX body chosen at compile time. The makers and the time setter
 * return 0 or an errno value, kindOf turns a failed look into kNone, and writeSparseFile throws.
 * On Windows each path passes through wide, which throws for text that is not UTF-8, so there even
 * the functions that return errors can throw. The Windows bodies fetch their error through
 * lastError straight after the failed call, before another call can replace it.
 */
#include "testing/file_objects.h"

#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include "system/windows/win32.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace sorvel::test {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& text) {
  std::wstring result;
  if (!windows::widen(text, result)) {
    throw std::runtime_error("not UTF-8: " + text);
  }
  return result;
}

// The error of the last failed call, as an errno value.
int lastError() {
  // Codes not listed fold into EIO, so a caller can tell apart only a missing path, an existing
  // one and a refused right.
  switch (::GetLastError()) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS:
    return EEXIST;
  case ERROR_ACCESS_DENIED:
  // Creating a symbolic link without the privilege ends here, so it reaches the caller as EPERM,
  // not as EIO.
  case ERROR_PRIVILEGE_NOT_HELD:
    return EPERM;
  default:
    return EIO;
  }
}

} // namespace

int makeDirectory(const std::string& path) {
  return ::CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : lastError();
}

int makeSymbolicLink(const std::string& target, const std::string& path) {
  std::wstring to = wide(target);
  for (wchar_t& c : to) {
    // Windows does not convert the slashes of a stored link target when it follows the link, so
    // "a/b" must be stored as "a\b".
    c = c == L'/' ? L'\\' : c;
  }
  // The Win32 call takes the new link first and its target second, the reverse of this function's
  // parameters; CreateHardLinkW also takes the new name first.
  if (!::CreateSymbolicLinkW(wide(path).c_str(), to.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return lastError();
  }
  // Wine says it made the link and makes nothing.
  return kindOf(path) == FileKind::kSymbolicLink ? 0 : ENOSYS;
}

int makeHardLink(const std::string& existing, const std::string& path) {
  return ::CreateHardLinkW(wide(path).c_str(), wide(existing).c_str(), nullptr) ? 0 : lastError();
}

FileKind kindOf(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return FileKind::kNone;
  }
  // Tested before the directory bit, because a link to a directory carries both. Other reparse
  // points, such as junctions, count as symbolic links too.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileKind::kSymbolicLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
}

int setModificationTime(const std::string& path, std::int64_t seconds) {
  // The backup flag lets the call open a directory as well as a file, and the right to write
  // attributes is enough for SetFileTime.
  HANDLE file = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return lastError();
  }
  // 100-nanosecond steps since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  // FILETIME holds the count as two 32-bit halves: for `seconds` 0 the ticks are
  // 0x019DB1DED53E8000, giving low 0xD53E8000 and high 0x019DB1DE.
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The error is read before CloseHandle, which may set another.
  const int error = ::SetFileTime(file, nullptr, nullptr, &time) ? 0 : lastError();
  ::CloseHandle(file);
  return error;
}

void writeSparseFile(const std::string& path, std::uint64_t size,
                     const std::vector<std::pair<std::uint64_t, std::string>>& runs) {
  HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create " + path);
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // The size is set first, so the file has its full length even without runs. A run reaching past
  // `size` would lengthen it again.
  bool written = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  for (const auto& [offset, bytes] : runs) {
    // On a handle opened for synchronous use, OVERLAPPED just gives the write its offset, in two
    // halves, so the file pointer left at the end does not matter.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    written = written &&
              ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &at) &&
              done == bytes.size();
  }
  // The close stands first in the condition so that it also happens after a failed write.
  if (!::CloseHandle(file) || !written) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool runningAsRoot() {
  return false;
}

#else

int makeDirectory(const std::string& path) {
  // The process's umask may take bits away from this mode.
  return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

int makeSymbolicLink(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
}

int makeHardLink(const std::string& existing, const std::string& path) {
  return ::link(existing.c_str(), path.c_str()) == 0 ? 0 : errno;
}

FileKind kindOf(const std::string& path) {
  // lstat looks at the link itself, so a link whose target is missing is still kSymbolicLink.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return FileKind::kNone;
  }
  return S_ISREG(status.st_mode)   ? FileKind::kRegular
         : S_ISDIR(status.st_mode) ? FileKind::kDirectory
         : S_ISLNK(status.st_mode) ? FileKind::kSymbolicLink
                                   : FileKind::kOther;
}

int setModificationTime(const std::string& path, std::int64_t seconds) {
  // The first entry is the access time, which therefore changes too; the Windows body leaves it
  // alone.
  const struct timeval times[2] = {{static_cast<time_t>(seconds), 0},
                                   {static_cast<time_t>(seconds), 0}};
  return ::utimes(path.c_str(), times) == 0 ? 0 : errno;
}

void writeSparseFile(const std::string& path, std::uint64_t size,
                     const std::vector<std::pair<std::uint64_t, std::string>>& runs) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + path);
  }
  // Growing the emptied file makes its whole length read as zeros, and the runs then fill in their
  // places.
  bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : runs) {
    // A short write counts as a failure and is not continued; after one failure the remaining runs
    // are passed over.
    written = written && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                             static_cast<ssize_t>(bytes.size());
  }
  if (::close(fd) != 0 || !written) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool runningAsRoot() {
  return ::geteuid() == 0;
}

#endif

} // namespace sorvel::test
