#include "unpack/entry_extraction.h"

#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"

#include <cstdio>
#include <string>

namespace sorvel {
namespace {

// Gives the staged file its name; false when the name is taken (or the
// system refuses), and the entry is then written the ordinary way.
bool nameStaged(const UniqueFd& staged, const char* fileName) {
  return linkUnnamedFile(staged.get(), kWorkingDirectory, fileName) == 0;
}

} // namespace

void extractEntry(EntryData& data, const DirectoryEntry& entry, std::uint16_t index,
                  const ProtectedFiles& protectedFiles, UniqueFd staged) {
  // The name is what precedes its first NUL; the bytes after it are
  // padding (byte 12 is also part of the size), not text.
  const ByteView nameBytes(entry.name);
  const std::string_view name = entryFileName(entry);
  // The whole range is checked before anything is created, so that a bad
  // entry neither leaves a file nor empties an existing one.
  switch (classifyEntry(entry, data.length())) {
  case EntryClass::kOk:
    break;
  case EntryClass::kNotUtf8:
    checkUtf8(asBytes(name)); // raises, telling where the sequence breaks
    break;
  case EntryClass::kNotPlainName:
    throw OpenException(nameBytes);
  case EntryClass::kDataOutside:
    throw ArrayBoundsError(site::kEntryData);
  }
  // NUL-terminated for the system call; 13 bytes and a terminator.
  char fileName[record::kNameSize + 1] = {};
  name.copy(fileName, name.size());

  if (staged.valid() && nameStaged(staged, fileName)) {
    if (staged.close() != 0) {
      throw WriteException();
    }
    return;
  }
  staged.reset();

  // An existing file about to be emptied may be the archive itself: what
  // the rest of the listing needs from it is taken into memory first.
  UniqueFd file =
      openOutputFile(fileName, nameBytes, protectedFiles, [&](const FileIdentity& existing) {
        if (data.isArchiveFile(existing)) {
          data.retainFrom(index);
        }
      });
  data.copyTo(file.get(), entry.offset, entry.size);
  // Some file systems report a failed write only here.
  if (file.close() != 0) {
    throw WriteException();
  }
}

void extractEntry(ByteView archive, const DirectoryEntry& entry,
                  const ProtectedFiles& protectedFiles) {
  EntryData data(archive);
  extractEntry(data, entry, 0, protectedFiles, UniqueFd());
}

} // namespace sorvel
