// filpac list: the entries of one archive, as aligned text or as one JSON
// object.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

#include <cstddef>

namespace filpac {

// Lists archive `index` of the invocation. Text: one line per entry (size in
// decimal, offset in hexadecimal, escaped name) in aligned columns and a
// total line; with more than one archive each listing is headed by its path
// and a colon, with an empty line between listings. JSON: one line,
// {"archive": PATH, "entries": [{"name", "size", "offset"}, ...]}.
// A file that is not an archive raises Failure; a directory that runs past
// the end of the file lists the entries that are there and is reported.
void runList(const Invocation& invocation, std::size_t index, Context& context);

} // namespace filpac
