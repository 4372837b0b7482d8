// filpac update, delete and rename: an archive changed in place through the
// library's editor, which holds every change to create's rules and writes
// the result beside the archive, renaming it over the old one only when it
// is complete and synced.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

// update [-C DIR] ARCHIVE FILE...: each FILE whose name is an entry's gives
// that entry its data where it stands; the others are added at the end.
void runUpdate(const Invocation& invocation, Context& context);

// delete ARCHIVE NAME...: NAMEs are exact names or shell patterns.
void runDelete(const Invocation& invocation, Context& context);

// rename ARCHIVE OLD NEW: the entry keeps its place and data.
void runRename(const Invocation& invocation, Context& context);

} // namespace filpac
