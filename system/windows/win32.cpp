#include "system/windows/win32.h"

#include "system/unnamed_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <io.h>
#include <mutex>
#include <string_view>
#include <vector>

namespace sorvel::windows {

bool widen(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) {
    return true;
  }
  if (text.size() > INT_MAX) {
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                               needed) == needed;
}

namespace {

// `path` made whole: joined to the working directory when relative, its
// "." and ".." resolved. False when the system cannot make it so.
bool wholePath(const std::wstring& path, std::wstring& whole) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return false;
  }
  whole.assign(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, whole.data(), nullptr);
  if (length == 0 || length >= needed) {
    return false;
  }
  whole.resize(length);
  return true;
}

// A whole path in the \\?\ form, which lifts the MAX_PATH limit.
std::wstring extendedForm(const std::wstring& whole) {
  return whole.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + whole.substr(2) // \\server\share\...
                                    : L"\\\\?\\" + whole;
}

} // namespace

bool systemPath(std::string_view path, std::wstring& wide) {
  if (!widen(path, wide)) {
    return false;
  }
  // A relative name counts with the working directory it is joined to.
  const bool absolute = wide.starts_with(L"\\\\") || (wide.size() >= 3 && wide[1] == L':' &&
                                                      (wide[2] == L'\\' || wide[2] == L'/'));
  if ((absolute && wide.size() < MAX_PATH) || wide.starts_with(L"\\\\?\\")) {
    return true;
  }
  std::wstring full;
  if (!wholePath(wide, full)) {
    return true; // the system will say what is wrong with it
  }
  if (full.size() < MAX_PATH) {
    return true; // joined, it is short enough as it was given
  }
  wide = extendedForm(full);
  return true;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX / 3) {
    return {};
  }
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  }
  return text;
}

int errnoFrom(DWORD error) noexcept {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
  case ERROR_WRITE_PROTECT:
  case ERROR_CANNOT_MAKE:
    return EACCES;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
  case ERROR_COMMITMENT_LIMIT:
    return ENOMEM;
  case ERROR_INVALID_HANDLE:
    return EBADF;
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
    return EPIPE;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_DIR_NOT_EMPTY:
    return ENOTEMPTY;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_PARAMETER:
    return EINVAL;
  case ERROR_NOT_SAME_DEVICE:
    return EXDEV;
  case ERROR_NOT_SUPPORTED:
  case ERROR_INVALID_FUNCTION:
    return ENOSYS;
  default:
    return EIO;
  }
}

HANDLE handleOf(int fd) noexcept {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

namespace {

// The directories openDirectory opened, by descriptor, with the whole path
// each was opened by and the file it was: GetFinalPathNameByHandleW gives
// no path of MAX_PATH characters or more under Wine, and the path a
// directory was opened by stays its own while it is open (no delete
// sharing is granted, so it cannot be renamed). A descriptor number used
// again for another file no longer matches its file.
struct KnownDirectory {
  int fd;
  DWORD volume;
  std::uint64_t index;
  std::wstring path;
};
std::mutex knownMutex;
std::vector<KnownDirectory> knownDirectories;

bool identify(HANDLE handle, DWORD& volume, std::uint64_t& index) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    return false;
  }
  volume = info.dwVolumeSerialNumber;
  index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

bool knownPath(int fd, HANDLE handle, std::wstring& path) {
  DWORD volume = 0;
  std::uint64_t index = 0;
  const std::lock_guard lock(knownMutex);
  for (const KnownDirectory& known : knownDirectories) {
    if (known.fd == fd) {
      if (!identify(handle, volume, index) || volume != known.volume || index != known.index) {
        return false;
      }
      path = known.path;
      return true;
    }
  }
  return false;
}

} // namespace

void rememberDirectory(int fd, const std::wstring& opened) {
  std::wstring full = opened;
  if (!full.starts_with(L"\\\\?\\")) {
    std::wstring whole;
    if (!wholePath(opened, whole)) {
      return;
    }
    full = extendedForm(whole);
  }
  DWORD volume = 0;
  std::uint64_t index = 0;
  if (!identify(handleOf(fd), volume, index)) {
    return;
  }
  const std::lock_guard lock(knownMutex);
  for (KnownDirectory& known : knownDirectories) {
    if (known.fd == fd) {
      known = {fd, volume, index, std::move(full)};
      return;
    }
  }
  knownDirectories.push_back({fd, volume, index, std::move(full)});
}

namespace {

// How much of `path` (\\?\C:\dir or \\?\UNC\server\share\dir) is its root,
// the separator after the volume included: what no ".." goes above.
std::size_t rootLength(std::wstring_view path) noexcept {
  std::size_t from = 0;
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    // The server's and the share's names.
    from = path.find(L'\\', 8);
    from = from == std::wstring_view::npos ? path.size() : path.find(L'\\', from + 1);
  } else {
    from = path.find(L'\\', path.starts_with(L"\\\\?\\") ? 4 : 0);
  }
  return from == std::wstring_view::npos ? path.size() : from + 1;
}

} // namespace

// The path of the directory open as `directory` (with the \\?\ prefix, so
// of any length) joined with `name`: Windows has no calls relative to an
// open directory short of the native API, and the directory cannot be
// renamed or removed while it is open (no delete sharing is granted), so
// the path stays the directory's.
int pathIn(int directory, const std::string& name, std::wstring& joined) {
  if (directory == kWorkingDirectory) {
    return systemPath(name, joined) ? 0 : EINVAL;
  }
  const HANDLE handle = handleOf(directory);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  std::wstring wideName;
  if (!widen(name, wideName)) {
    return EINVAL;
  }
  // A path from the directory: with the \\?\ prefix the system takes no
  // forward slash for a separator, and every component literally, so "."
  // (the directory itself, as in "." or "./a") and ".." (the one above) are
  // resolved here, by name, as the system resolves them in any other path.
  // The directory's path is its final one, so that its ".." is the
  // directory it is in.
  std::vector<std::wstring_view> parts;
  std::size_t up = 0; // the ".." that go above the directory
  std::size_t start = 0;
  while (start <= wideName.size()) {
    std::size_t end = wideName.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) {
      end = wideName.size();
    }
    const std::wstring_view part(wideName.data() + start, end - start);
    if (part == L"..") {
      if (parts.empty()) {
        ++up;
      } else {
        parts.pop_back();
      }
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (!knownPath(directory, handle, joined)) {
    const DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) {
      return errnoFrom(::GetLastError());
    }
    joined.assign(needed, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, joined.data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) {
      return errnoFrom(::GetLastError());
    }
    joined.resize(length);
  }
  // Above the root is the root, as on Linux.
  const std::size_t root = rootLength(joined);
  for (; up > 0 && joined.size() > root; --up) {
    const std::size_t last = joined.find_last_of(L'\\');
    joined.resize(last == std::wstring::npos ? root : std::max(last, root));
  }
  for (const std::wstring_view part : parts) {
    if (!joined.ends_with(L'\\')) {
      joined += L'\\';
    }
    joined += part;
  }
  // A final separator stays: it asks for a directory.
  if (!parts.empty() && (wideName.ends_with(L'/') || wideName.ends_with(L'\\'))) {
    joined += L'\\';
  }
  return 0;
}

bool isAbsolute(std::string_view path) noexcept {
  return path.starts_with('/') || path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
}

bool isDirectory(const std::wstring& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace sorvel::windows
