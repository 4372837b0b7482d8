// filpac extract: the chosen entries of one archive written to files in a
// directory, to standard output, or only described.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

// Extracts from the invocation's one archive. Entries are chosen by NAME
// operands (exact names or shell patterns; none: every entry); entries of
// size zero hold no data and are not written, as sorvel writes none.
// Refused names, data outside the archive, an object at a name that is kept,
// a NAME that matches nothing and a file that cannot be written are each
// reported and the run goes on; a file that is not an archive or a target
// directory that cannot be opened raises Failure.
void runExtract(const Invocation& invocation, Context& context);

} // namespace filpac
