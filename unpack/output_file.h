// Opening the file that an entry is written to, without ever writing into
// something else that stands at its name.
#pragma once

#include "common/byte_view.h"
#include "system/file_access.h"
#include "system/unique_fd.h"

#include <cstddef>
#include <functional>

namespace sorvel {

// Files that no entry may be written into, whatever its name: the run's own
// standard output and standard error. `sorvel a.pac > LIST.TXT` with an
// entry LIST.TXT would otherwise mix the listing and the entry in one file.
class ProtectedFiles {
public:
  // Protects nothing.
  ProtectedFiles() noexcept = default;
  // The files open on `first` and `second` as they are now (a descriptor
  // that is closed or cannot be examined adds nothing).
  static ProtectedFiles of(int first, int second) noexcept;

  bool contains(const FileIdentity& file) const noexcept;

private:
  FileIdentity files_[2] = {};
  std::size_t count_ = 0;
};

// Opens `fileName` (a plain name, relative to the working directory) for
// writing, empty. A new file is created with mode 0666 less the umask. An
// existing one is used only when it is a regular file with a single link
// that is neither of `protectedFiles` and, in a sticky world-writable
// directory, is owned by the user or by the directory's owner; it is then
// truncated, keeping its inode and mode. Anything else at the name
// (symbolic link, directory, hard-linked file, FIFO, device, socket, another
// user's file in /tmp) is left as it is. No open blocks.
//
// `beforeEmptying`, when given, is called with the existing file's identity
// once it has passed those checks, just before it is truncated.
//
// Raises OpenException with `nameBytes` (the entry's 13 stored name bytes)
// when the name is refused or the file cannot be opened.
UniqueFd openOutputFile(const char* fileName, ByteView nameBytes,
                        const ProtectedFiles& protectedFiles,
                        const std::function<void(const FileIdentity&)>& beforeEmptying = nullptr);

} // namespace sorvel
