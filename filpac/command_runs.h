// filpac's commands, as commands.cpp runs them. Each works on the
// library's public interface only (filpac/filpac.hpp); check_command.h and
// create_command.h also give the tests the library's side of check and
// create.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

#include <cstddef>

namespace filpac {

// filpac list. Lists archive `index` of the invocation. Text: one line per
// entry (size in decimal, offset in hexadecimal, escaped name) in aligned
// columns and a total line; with more than one archive each listing is
// headed by its path and a colon, with an empty line between listings.
// JSON: one line, {"archive": PATH, "entries": [{"name", "size", "offset"},
// ...]}. A file that is not an archive raises Failure; a directory that
// runs past the end of the file lists the entries that are there and is
// reported.
void runList(const Invocation& invocation, std::size_t index, Context& context);

// filpac check. Checks archive `index` of the invocation and writes its
// findings (the library's): text, one line per finding and a summary line,
// or one JSON object. The status becomes 1 when there is an error (with
// --strict, also a warning).
void runCheck(const Invocation& invocation, std::size_t index, Context& context);

// filpac extract. Extracts from the invocation's one archive. Entries are
// chosen by NAME operands (an entry's exact name chooses that name only;
// any other operand is a shell pattern; none: every entry); an entry of
// size zero is written as an empty file. Refused names, data outside the
// archive, an object at a name that is kept, a NAME that matches nothing
// and a file that cannot be written are each reported and the run goes on;
// a file that is not an archive or a target directory that cannot be
// opened, or an archive that ends before an entry's data (it shrank since
// it was opened), raises Failure.
void runExtract(const Invocation& invocation, Context& context);

// filpac create. Runs create on the invocation's ARCHIVE and FILEs. Each
// refusal is reported through `context` (status 1), and then nothing is
// written. Otherwise the archive is written; a failure while it is written
// (a FILE that cannot be read or that changes while it is read, a full
// disk) raises Failure and leaves nothing at the archive's name; only
// standard output, when it is the archive, keeps what had already gone to
// it.
void runCreate(const Invocation& invocation, Context& context);

} // namespace filpac
