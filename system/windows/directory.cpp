#include "system/directory.h"

#include "system/windows/win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace sorvel {
using windows::pathIn;

namespace {

// The error of a failed open or creation of `path`: where Windows says the
// path is not found because one of its directories is a file, the error
// Linux gives then, ENOTDIR, so that "-C file/sub" is told as such.
int pathError(const std::wstring& path, DWORD error) {
  if (error != ERROR_PATH_NOT_FOUND) {
    return windows::errnoFrom(error);
  }
  for (std::size_t end = path.find_last_of(L"\\/"); end != std::wstring::npos && end > 0;
       end = path.find_last_of(L"\\/", end - 1)) {
    const DWORD attributes = ::GetFileAttributesW(path.substr(0, end).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENOENT : ENOTDIR;
    }
  }
  return ENOENT;
}

} // namespace

int openDirectory(const std::string& path, UniqueFd& directory) noexcept {
  directory.reset();
  std::wstring wide;
  if (!windows::systemPath(path, wide)) {
    return EINVAL;
  }
  // Others may do anything inside, but not rename or remove the directory.
  const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return pathError(wide, ::GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return ENOTDIR;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return EMFILE;
  }
  directory = UniqueFd(descriptor);
  try {
    windows::rememberDirectory(descriptor, wide);
  } catch (...) {
    // Only the fast way to its path is lost.
  }
  return 0;
}

int statusAt(int directory, const std::string& name, FileStatus& status) noexcept {
  std::wstring path;
  if (const int error = pathIn(directory, name, path); error != 0) {
    return error;
  }
  // Only the attributes: this opens anything, shared with everyone, and a
  // reparse point as itself.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return windows::errnoFrom(::GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  status = FileStatus{};
  if (!known) {
    // Not a file on a disk: a device.
    return error == ERROR_INVALID_FUNCTION ? 0 : windows::errnoFrom(error);
  }
  using Kind = FileStatus::Kind;
  status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Kind::kLink
                : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? Kind::kDirectory
                                                                            : Kind::kRegular;
  status.size = status.kind == Kind::kRegular
                    ? (std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow)
                    : 0;
  status.identity = {info.dwVolumeSerialNumber,
                     std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return 0;
}

int makeDirectory(const std::string& path) noexcept {
  std::wstring wide;
  if (!windows::systemPath(path, wide)) {
    return EINVAL;
  }
  return ::CreateDirectoryW(wide.c_str(), nullptr) ? 0 : pathError(wide, ::GetLastError());
}

// MoveFileExW renames at once within a volume; without the replace flag it
// never replaces what stands at the new name.
int renameAt(int directory, const std::string& from, const std::string& to, bool replace) noexcept {
  std::wstring source, target;
  if (const int error = pathIn(directory, from, source); error != 0) {
    return error;
  }
  if (const int error = pathIn(directory, to, target); error != 0) {
    return error;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (::MoveFileExW(source.c_str(), target.c_str(), flags)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  // A directory at the name refuses as rename(2) refuses it.
  if (replace && error == ERROR_ACCESS_DENIED && windows::isDirectory(target)) {
    return EISDIR;
  }
  return windows::errnoFrom(error);
}

int linkAt(int directory, const std::string& from, const std::string& to) noexcept {
  std::wstring source, target;
  if (const int error = pathIn(directory, from, source); error != 0) {
    return error;
  }
  if (const int error = pathIn(directory, to, target); error != 0) {
    return error;
  }
  return ::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)
             ? 0
             : windows::errnoFrom(::GetLastError());
}

int removeAt(int directory, const std::string& name) noexcept {
  std::wstring path;
  if (const int error = pathIn(directory, name, path); error != 0) {
    return error;
  }
  return ::DeleteFileW(path.c_str()) ? 0 : windows::errnoFrom(::GetLastError());
}

int removeAt(int directory, const char* name) noexcept {
  try {
    return removeAt(directory, std::string(name));
  } catch (...) {
    return ENOMEM;
  }
}

// FindFirstFileExW lists a directory; on a name that is no directory it
// fails (ERROR_DIRECTORY or "path not found"), so it is asked first what
// stands there, without opening it.
int listDirectory(int directory, const char* path, std::vector<DirectoryItem>& items) {
  std::wstring wide;
  if (const int error = pathIn(directory, path, wide); error != 0) {
    return error;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return windows::errnoFrom(::GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ENOTDIR;
  }
  if (!wide.ends_with(L'\\') && !wide.ends_with(L'/')) {
    wide += L'\\';
  }
  wide += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search =
      ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : windows::errnoFrom(error);
  }
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      // A reparse point to a directory carries the directory attribute
      // too: it counts as the directory it leads to, as a symbolic link
      // does.
      items.push_back(
          {windows::narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
    if (!::FindNextFileW(search, &found)) {
      error = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : windows::errnoFrom(error);
}

} // namespace sorvel
