#include "unpack/entry_extraction.h"

#include "archive/entry_name.h"
#include "common/errors.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

#include <string>

namespace sorvel {

void extractEntry(ByteView archive, const DirectoryEntry& entry,
                  const ProtectedFiles& protectedFiles) {
  // The name is what precedes its first NUL; the bytes after it are
  // padding (byte 12 is also part of the size), not text.
  const ByteView nameBytes(entry.name);
  const std::string_view name = entryFileName(entry);
  checkUtf8(asBytes(name));
  if (!isPlainFileName(name)) {
    throw OpenException(nameBytes);
  }
  // NUL-terminated for the system call; 13 bytes and a terminator.
  char fileName[record::kNameSize + 1] = {};
  name.copy(fileName, name.size());

  // The whole range is checked before anything is created, so that a bad
  // entry neither leaves a file nor empties an existing one. The
  // subtraction cannot wrap, as offset is below the length there.
  const auto length = static_cast<std::uint32_t>(archive.size());
  if (entry.offset >= length || entry.size > length - entry.offset) {
    throw ArrayBoundsError(site::kEntryData);
  }

  UniqueFd file = openOutputFile(fileName, nameBytes, protectedFiles);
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
