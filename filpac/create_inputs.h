// The FILEs of an archive to be created, found and held to every rule as a
// set before anything is written: the library's filpac_writer_add_paths,
// which filpac create calls.
#pragma once

#include "filpac/create_rules.h"
#include "filpac/data_copier.h"
#include "system/unique_fd.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

class ArchiveBuilder;

// A FILE that cannot be used: its index among the FILEs, and why.
struct UnusableInput {
  std::uint32_t index;
  std::string_view reason;
};

// Finds each FILE (findFile) in `directoryFd` and adds it to `into`, which
// is to hold them only once they passed the checks as a set; a FILE that
// cannot be used is added too, as empty, and listed in the result, in
// order. As many are opened as may stay open: the soft limit of open
// descriptors is raised as far as the hard one allows.
std::vector<UnusableInput> inspectInputs(int directoryFd, std::span<const char* const> files,
                                         ArchiveBuilder& into);

// The stamp of an input as found, to tell at its copy whether it changed.
FileStamp stampOf(const InputFile& input) noexcept;

} // namespace filpac
