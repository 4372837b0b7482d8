// filpac extract: the chosen entries of one archive written to files in a
// directory, to standard output, or only described.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

// Extracts from the invocation's one archive. Entries are chosen by NAME
// operands (an entry's exact name chooses that name only; any other operand
// is a shell pattern; none: every entry); an entry of size zero is written
// as an empty file.
// Refused names, data outside the archive, an object at a name that is kept,
// a NAME that matches nothing and a file that cannot be written are each
// reported and the run goes on; a file that is not an archive or a target
// directory that cannot be opened, or an archive that ends before an
// entry's data (it shrank since it was opened), raises Failure.
void runExtract(const Invocation& invocation, Context& context);

} // namespace filpac
