#include "filpac/archive_source.h"

#include "archive/entry_class.h"
#include "common/utf8.h"
#include "filpac/diagnostics.h"
#include "filpac/name_quoting.h"
#include "system/unique_fd.h"
#include "unpack/entry_data.h"

#include <cerrno>

namespace filpac {

LoadedArchive loadArchive(std::string_view path) {
  if (!sorvel::isValidUtf8(sorvel::asBytes(path))) {
    throw Failure(quoteName(path), "the path is not valid UTF-8");
  }
  LoadedArchive archive;
  archive.path = std::string(path);
  archive.image = sorvel::readWholeFile(path == kStandardInput ? "/dev/stdin" : path);
  return archive;
}

Directory readDirectory(sorvel::ByteView archive) {
  Directory directory;
  if (archive.size() < sorvel::header::kSize) {
    directory.state = DirectoryState::kTooShort;
    return directory;
  }
  if (!sorvel::checkSignature(archive)) {
    directory.state = DirectoryState::kNoSignature;
    return directory;
  }
  directory.count = sorvel::entryCount(archive);
  directory.entries.reserve(directory.count);
  sorvel::RecordCursor records(archive, directory.count);
  while (records.next()) {
    directory.entries.push_back(records.entry());
  }
  if (records.truncated()) {
    directory.state = DirectoryState::kTruncated;
  }
  return directory;
}

std::string directoryProblem(const Directory& directory) {
  switch (directory.state) {
  case DirectoryState::kComplete:
    return {};
  case DirectoryState::kTooShort:
    return "not a FILPAC archive (shorter than its 16-byte header)";
  case DirectoryState::kNoSignature:
    return "not a FILPAC archive";
  case DirectoryState::kTruncated:
    break;
  }
  return "the directory runs past the end of the file: " +
         std::to_string(directory.entries.size()) + " of " + std::to_string(directory.count) +
         " entries are there";
}

} // namespace filpac
