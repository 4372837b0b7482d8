// The findings on an archive's bytes, as the library's checking reports
// them (lib/checking.cpp) and filpac check renders them.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filpac {

struct Finding {
  enum class Severity { kError, kWarning };
  Severity severity;
  std::optional<std::uint32_t> entry; // the entry index; none for the archive as a whole
  std::string name;                   // the entry's file name (raw bytes)
  std::string message;
};

// Errors are exactly what makes sorvel fail on these bytes (a file shorter
// than the header, a directory past the end of the file, a name whose bytes
// before the first NUL are not valid UTF-8, and for each entry with data: a
// name that is not a plain file name, data outside the file), plus a file
// without the signature, which sorvel passes over. Warnings: duplicate names, overlapping data,
// data inside the header or directory, a 12-byte name that reads as 13 because the size is 2^16 or
// more, names that differ only in case (common/case_folding.h), which are one file on a
// case-insensitive file system, and names that filpac extract refuses for their control
// characters.
std::vector<Finding> checkArchive(sorvel::ByteView archive);
// The same for an archive of `length` bytes of which `held` holds at least
// the header and directory.
std::vector<Finding> checkArchive(sorvel::ByteView held, std::uint32_t length);

} // namespace filpac
