// The one entry point from the command line to the commands.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

#include <cstddef>

namespace filpac {

// Runs the parsed command on archive `index` of the invocation. A failure
// that ends the work on that archive is raised; everything else is reported
// through `context` as it happens.
void runOnArchive(const Invocation& invocation, std::size_t index, Context& context);

} // namespace filpac
