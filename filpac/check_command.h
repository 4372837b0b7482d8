// filpac check: every problem of one archive, found without writing
// anything.
#pragma once

#include "filpac/archive_check.h"
#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

// Checks archive `index` of the invocation and writes its findings: text,
// one line per finding and a summary line, or one JSON object. The status
// becomes 1 when there is an error (with --strict, also a warning).
void runCheck(const Invocation& invocation, std::size_t index, Context& context);

} // namespace filpac
