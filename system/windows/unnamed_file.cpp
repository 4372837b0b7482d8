#include "system/unnamed_file.h"

#include "system/windows/win32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <vector>

namespace sorvel {
namespace {

// Marks the file open as `handle` for removal at its last close, or keeps
// it again.
bool setRemovedOnClose(HANDLE handle, bool removed) noexcept {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = removed ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// windows::pathIn, with running out of memory as its error code.
int widePathIn(int dirFd, const char* name, std::wstring& wide) noexcept {
  try {
    return windows::pathIn(dirFd, name, wide);
  } catch (...) {
    return ENOMEM;
  }
}

// Creates `name` in the directory `dirFd`, new, granting no sharing (no
// other process may open it, so none can rename or remove it while it is
// open), with the right to rename it by handle. Hands the handle to a C
// runtime descriptor.
int createWide(int dirFd, const char* name, DWORD attributes, UniqueFd& fd) noexcept {
  std::wstring wide;
  if (const int error = widePathIn(dirFd, name, wide); error != 0) {
    return error;
  }
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      attributes, nullptr);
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

bool renameTo(HANDLE handle, std::vector<unsigned char>& rename) noexcept {
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename.data(),
                                      static_cast<DWORD>(rename.size())) != 0;
}

// Windows refuses to rename a file over one that another handle holds
// open, even when that handle lets others remove the file. The open file
// can still be renamed itself, though: so the old file is moved aside to a
// hidden temporary name in the same directory, the new one takes the name,
// and the old one is removed (it goes at its last close; its readers keep
// reading it meanwhile, as on Linux). Should the new file fail to take the
// name, the old one is put back. A process killed between the two renames
// leaves the old file whole under the temporary name. Returns whether the
// new file has the name; `error` then is the error to report otherwise.
bool replaceOpenFile(HANDLE handle, std::vector<unsigned char>& rename, const std::wstring& target,
                     DWORD& error) noexcept {
  std::wstring aside;
  try {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::string hidden = temporaryName(".sorvel-");
    aside = target.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
    aside.append(hidden.begin(), hidden.end());
  } catch (...) {
    return false;
  }
  if (!::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
    return false;
  }
  (void)::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
  if (!renameTo(handle, rename)) {
    error = ::GetLastError();
    (void)::MoveFileExW(aside.c_str(), target.c_str(), 0);
    return false;
  }
  (void)::DeleteFileW(aside.c_str());
  return true;
}

// Gives the file open as `fd` the plain name `name` in its directory,
// replacing what stands there or not.
int renameByHandle(int fd, int dirFd, const char* name, bool replace) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  std::wstring wide;
  if (const int error = widePathIn(dirFd, name, wide); error != 0) {
    return error;
  }
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
  } catch (...) {
    return ENOMEM;
  }
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, wide.data(), wide.size() * sizeof(wchar_t));
  if (!setRemovedOnClose(handle, false)) {
    return windows::errnoFrom(::GetLastError());
  }
  if (!renameTo(handle, buffer)) {
    DWORD error = ::GetLastError();
    if (replace && error == ERROR_ACCESS_DENIED) {
      // A directory at the name refuses as rename(2) refuses it.
      if (windows::isDirectory(wide)) {
        setRemovedOnClose(handle, true);
        return EISDIR;
      }
      if (replaceOpenFile(handle, buffer, wide, error)) {
        return 0;
      }
    }
    setRemovedOnClose(handle, true);
    return windows::errnoFrom(error);
  }
  return 0;
}

} // namespace

// Windows has no unnamed files: a named temporary stands in, hidden, marked
// for removal at its last close so that it goes with its handle as an
// unnamed file goes with its descriptor (a process that is killed leaves
// it behind, which an unnamed file never is).
UniqueFd openUnnamedFile(int dirFd) noexcept {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name;
    try {
      name = temporaryName(".sorvel-");
    } catch (...) {
      errno = ENOMEM;
      return UniqueFd();
    }
    UniqueFd fd;
    const int error =
        createWide(dirFd, name.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, fd);
    if (error == EEXIST) {
      continue;
    }
    if (error != 0) {
      errno = error;
      return UniqueFd();
    }
    if (!setRemovedOnClose(windows::handleOf(fd.get()), true)) {
      errno = windows::errnoFrom(::GetLastError());
      return UniqueFd();
    }
    return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

bool lacksUnnamedFiles(int) noexcept {
  return false;
}

// Renamed through its handle: no other process can open the file to rename
// it by its name. The mark for removal comes off first (a file whose
// removal is pending cannot be renamed) and goes back on when the name is
// taken. The new name is given as a whole path: a plain name would be
// taken relative to the working directory.
int linkUnnamedFile(int fd, int dirFd, const char* name) noexcept {
  return renameByHandle(fd, dirFd, name, false);
}

int replaceWithUnnamedFile(int fd, int dirFd, const char* name) noexcept {
  return renameByHandle(fd, dirFd, name, true);
}

std::string temporaryName(const char* prefix) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  for (int i = 0; i < 10; ++i) {
    name += kLetters[generator() % (sizeof kLetters - 1)];
  }
  return name;
}

UniqueFd createExclusive(int dirFd, const char* name) noexcept {
  UniqueFd fd;
  if (const int error = createWide(dirFd, name, FILE_ATTRIBUTE_NORMAL, fd); error != 0) {
    errno = error;
  }
  return fd;
}

} // namespace sorvel
