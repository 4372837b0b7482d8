// The FILEs of an archive to be created, found and held to every rule as a
// set before anything is written: the library's filpac_writer_add_paths,
// which filpac create calls.
#pragma once

#include "filpac/create_rules.h"
#include "filpac/data_copier.h"
#include "system/unique_fd.h"

#include <span>
#include <string>
#include <vector>

namespace filpac {

// The FILEs as found, and the descriptors kept open for their copy (one
// per FILE, not valid where it was closed again or never opened).
struct Inspection {
  std::vector<InputFile> inputs;
  std::vector<sorvel::UniqueFd> open;
};

// Finds each FILE (findFile) in `directoryFd`, opening as many as may stay
// open: the soft limit of open descriptors is raised as far as the hard
// one allows. The inputs' texts are views into `files`.
Inspection inspectInputs(int directoryFd, std::span<const char* const> files);

// The stamp of an input as found, to tell at its copy whether it changed.
FileStamp stampOf(const InputFile& input) noexcept;

} // namespace filpac
