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

// Creates `name` in the directory `dirFd`, new, granting no sharing (no
// other process may open it, so none can rename or remove it while it is
// open), with the right to rename it by handle. Hands the handle to a C
// runtime descriptor.
int createWide(int dirFd, const char* name, DWORD attributes, UniqueFd& fd) noexcept {
  std::wstring wide;
  try {
    if (const int error = windows::pathIn(dirFd, name, wide); error != 0) {
      return error;
    }
  } catch (...) {
    return ENOMEM;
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

// Gives the file open as `fd` the plain name `name` in its directory,
// replacing what stands there or not.
int renameByHandle(int fd, int dirFd, const char* name, bool replace) noexcept {
  const HANDLE handle = windows::handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  std::wstring wide;
  try {
    if (const int error = windows::pathIn(dirFd, name, wide); error != 0) {
      return error;
    }
  } catch (...) {
    return ENOMEM;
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
  if (!::SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    const DWORD error = ::GetLastError();
    setRemovedOnClose(handle, true);
    // A directory at the name refuses as rename(2) refuses it.
    if (replace && error == ERROR_ACCESS_DENIED && windows::isDirectory(wide)) {
      return EISDIR;
    }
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
