// filpac check: every problem of one archive, found without writing
// anything.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"
#include "filpac/cli.h"
#include "filpac/diagnostics.h"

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
// more, and names that filpac extract refuses for their control characters.
std::vector<Finding> checkArchive(sorvel::ByteView archive);
// The same for an archive of `length` bytes of which `held` holds at least
// the header and directory.
std::vector<Finding> checkArchive(sorvel::ByteView held, std::uint32_t length);

// Checks archive `index` of the invocation and writes its findings: text,
// one line per finding and a summary line, or one JSON object. The status
// becomes 1 when there is an error (with --strict, also a warning).
void runCheck(const Invocation& invocation, std::size_t index, Context& context);

} // namespace filpac
