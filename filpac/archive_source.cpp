/*
 * Loads an archive's bytes and reads its directory, turning whatever stops that into a state
 * rather than an exception. viewDirectory does the judging, readDirectory copies its result entry
 * by entry, and both directoryProblem overloads word the state through one shared function. Only
 * loadArchive throws here, on a path that is not UTF-8.
 */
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
  // Only the read is redirected for standard input; archive.path keeps the path as given.
  archive.image = sorvel::readWholeFile(path == kStandardInput ? "/dev/stdin" : path);
  return archive;
}

DirectoryView viewDirectory(sorvel::ByteView archive) noexcept {
  DirectoryView directory;
  if (archive.size() < sorvel::header::kSize) {
    directory.state = DirectoryState::kTooShort;
    return directory;
  }
  // Tested after the length, so signature and count are read only from a full header.
  if (!sorvel::checkSignature(archive)) {
    directory.state = DirectoryState::kNoSignature;
    return directory;
  }
  directory.count = sorvel::entryCount(archive);
  directory.entries = sorvel::DirectoryRecords(archive, directory.count);
  // A cut directory keeps the entries that are there: with a count of 10 and 7 records held, the
  // state is kTruncated and 7 can still be read.
  if (directory.entries.size() < directory.count) {
    directory.state = DirectoryState::kTruncated;
  }
  return directory;
}

Directory readDirectory(sorvel::ByteView archive) {
  const DirectoryView view = viewDirectory(archive);
  Directory directory;
  directory.state = view.state;
  directory.count = view.count;
  directory.entries.reserve(view.entries.size());
  for (std::uint32_t i = 0; i < view.entries.size(); ++i) {
    directory.entries.push_back(view.entries[i]);
  }
  return directory;
}

namespace {

// An empty result means the directory is complete.
std::string problem(DirectoryState state, std::size_t held, std::uint16_t count) {
  switch (state) {
  case DirectoryState::kComplete:
    return {};
  case DirectoryState::kTooShort:
    return "not a FILPAC archive (shorter than its 16-byte header)";
  case DirectoryState::kNoSignature:
    return "not a FILPAC archive";
  case DirectoryState::kTruncated:
    break;
  }
  return "the directory runs past the end of the file: " + std::to_string(held) + " of " +
         std::to_string(count) + " entries are there";
}

} // namespace

std::string directoryProblem(const Directory& directory) {
  return problem(directory.state, directory.entries.size(), directory.count);
}

std::string directoryProblem(const DirectoryView& directory) {
  return problem(directory.state, directory.entries.size(), directory.count);
}

} // namespace filpac
