// The library's side of reading an archive: loading one into memory and
// decoding its directory, for the library's opening functions and check
// (filpac's commands open archives through the public interface).
#pragma once

#include "archive/archive_image.h"
#include "archive/archive_layout.h"
#include "common/byte_view.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

// "-" is standard input, read to its end.
inline constexpr std::string_view kStandardInput = "-";

struct LoadedArchive {
  std::string path; // as given on the command line
  sorvel::ArchiveImage image;
  std::uint32_t length() const noexcept { return image.length(); }
  // The bytes held in memory: the header and directory at least, so every
  // record decodes from them as from the whole file.
  sorvel::ByteView bytes() const noexcept { return image.bytes(); }
};

// Opens the archive: its header and directory are read into memory (all of
// it for a small file or a pipe), its data is read on demand. Raises Failure for a path that is not
// valid UTF-8, FileException when it cannot be read.
LoadedArchive loadArchive(std::string_view path);

enum class DirectoryState {
  kComplete,    // every record the count promises is there
  kTruncated,   // the file ends inside the directory
  kTooShort,    // shorter than the 16-byte header
  kNoSignature, // not a FILPAC archive
};

struct Directory {
  DirectoryState state = DirectoryState::kComplete;
  std::uint16_t count = 0;                     // the count in the header
  std::vector<sorvel::DirectoryEntry> entries; // the records that fit, in order
};

// The same as a view: the records stay in the archive's bytes and are
// decoded when asked, so that nothing of the directory is copied.
struct DirectoryView {
  DirectoryState state = DirectoryState::kComplete;
  std::uint16_t count = 0;          // the count in the header
  sorvel::DirectoryRecords entries; // the records that fit, in order
};

// Decodes the header and every record that fits in the file (a record needs
// its first 20 bytes). Never raises for anything the bytes hold.
Directory readDirectory(sorvel::ByteView archive);
// The header, and the records that fit in view. Never raises.
DirectoryView viewDirectory(sorvel::ByteView archive) noexcept;

// "not a FILPAC archive", "directory runs past the end of the file, ..." for
// a directory that is not complete.
std::string directoryProblem(const Directory& directory);
std::string directoryProblem(const DirectoryView& directory);

// What is said of an archive that ended before the data its directory
// promised: "the archive ended early".
inline constexpr std::string_view kArchiveEndedEarly = "the archive ended early";

} // namespace filpac
