#include "unpack/entry_extraction.h"

#include "archive/entry_name.h"
#include "common/errors.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <string>

namespace sorvel {

void extractEntry(ByteView archive, const DirectoryEntry& entry) {
  const ByteView nameBytes(entry.name);
  checkUtf8(nameBytes);

  const std::string_view name = entryFileName(entry);
  if (!isPlainFileName(name)) {
    throw OpenException(nameBytes);
  }
  // NUL-terminated for the system call; 13 bytes and a terminator.
  char fileName[record::kNameSize + 1] = {};
  name.copy(fileName, name.size());

  // Data that starts inside the image but runs past its end is refused
  // before anything is created; the subtraction cannot wrap, as offset is
  // below the length here.
  const auto length = static_cast<std::uint32_t>(archive.size());
  if (entry.offset < length && entry.size > length - entry.offset) {
    throw ArrayBoundsError(site::kEntryData);
  }

  // O_NOFOLLOW: a symbolic link at the name is refused rather than followed,
  // so nothing outside the working directory is ever written.
  UniqueFd file(::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    throw OpenException(nameBytes);
  }
  if (entry.offset >= length) {
    throw ArrayBoundsError(site::kEntryData);
  }

  // Straight from the image in one request; a short write is continued.
  if (writeAll(file.get(), archive.data() + entry.offset, entry.size) != 0) {
    throw WriteException();
  }
  // Some file systems report a failed write only here.
  if (file.close() != 0) {
    throw WriteException();
  }
}

} // namespace sorvel
