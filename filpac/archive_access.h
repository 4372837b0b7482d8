// How filpac's commands reach archives: through the library's public
// interface only (filpac/filpac.hpp), and how they say what the library
// reports, from its error object (code, the system's error number, reason).
#pragma once

#include <filpac/filpac.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

// "-" is standard input, read to its end.
inline constexpr std::string_view kStandardInputOperand = "-";

// Opens the archive named on the command line ("-": standard input), with
// a directory that runs past the end kept as far as it goes
// (Archive::truncated()). Raises Failure for a path that is not valid UTF-8
// and a file that is not an archive, Error when it cannot be read.
Archive openArchive(std::string_view path);

// The same, except that a file that is not an archive gives no archive and
// the reason in `notArchive` ("not a FILPAC archive"), for check, which
// reports it as a finding.
std::optional<Archive> openToCheck(std::string_view path, std::string& notArchive);

// One entry as the commands use it: its name proper is the archive's own,
// read in place (NUL terminated), valid while the archive is open.
struct Listed {
  std::uint32_t index = 0;
  std::string_view name;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// Every entry, in directory order, without a copy of any name.
std::vector<Listed> listEntries(const Archive& archive);

// The name proper of entry `index`, in place.
std::string_view nameOf(const Archive& archive, std::uint32_t index);

// What filpac says of a failure the library reported, after the subject
// filpac names itself: the system's text for a system call's failure, "the
// archive ended early", the library's reason otherwise.
std::string failureText(const Error& error);

// "the directory runs past the end of the file: 2 of 5 entries are there"
std::string truncationText(const Archive& archive);

} // namespace filpac
