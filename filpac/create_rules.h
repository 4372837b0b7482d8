// The inputs of filpac create and the rules a set of them is held to before
// anything is written (the per-entry and whole-archive rules themselves are
// the format's: archive/entry_rules.h).
#pragma once

#include "filpac/file_name.h"

#include "archive/entry_rules.h"
#include "system/file_access.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

// One FILE as it was found when it was checked. The texts are views into
// the invocation, which outlives every InputFile.
struct InputFile {
  std::string_view path;     // as given
  std::string_view name;     // its name in the archive: the last path component
  std::string_view unusable; // why it cannot be read at all; empty when it can
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Its modification and change times as checked: a FILE whose size, data
  // or status differs at the end of its copy changed while it was read.
  sorvel::FileTime modified;
  sorvel::FileTime changed;
};

// Why one input (a FILE, or the archive itself) is refused; reported as
// "filpac: SUBJECT: REASON", the subject quoted as names are.
struct Refusal {
  std::string subject;
  std::string reason;
};

// The most files a directory holds: its count is 16 bits.
inline constexpr std::size_t kMaxFiles = sorvel::kMaxEntries;
// The largest archive a reader takes: lengths and offsets are 32 bits.
inline constexpr std::uint64_t kMaxArchiveSize = sorvel::kMaxArchiveLength;

// Holds the inputs to every rule of the format. Per FILE, in argument order:
// it can be read; its name is one that readers extract (valid UTF-8, plain,
// no control characters), at most 13 bytes, and one the record can hold
// with that file's size (record byte 12 is both the last name byte and bits
// 16 to 23 of the size); no earlier FILE has the same name. Then for the
// whole set, with `archive` as the subject: at most 65535 files, and the
// archive below 4 GiB. No refusal: the inputs make a valid archive.
std::vector<Refusal> checkInputs(std::string_view archive, std::span<const InputFile> inputs);

// The size of the archive the inputs make: header, directory and data
// (saturated, never wrapped).
std::uint64_t archiveSize(std::span<const InputFile> inputs) noexcept;

// The header and the directory of the archive the inputs make, each file's
// data following the directory in order. Only for inputs in which
// checkInputs found nothing wrong.
std::vector<std::uint8_t> encodeDirectory(std::span<const InputFile> inputs);

} // namespace filpac
