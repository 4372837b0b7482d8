// create's -T LIST: the names of FILEs read from a file or standard input,
// one a line, as tar reads them. A line ends at a newline; the last may end
// at the end of the list instead. An empty line names nothing and is passed
// over; a carriage return is part of the name (a list written with CRLF
// line ends names files whose names end in one). A name cannot hold a NUL
// byte, so a line that does refuses the whole list.
#pragma once

#include "filpac/path_store.h"

#include <string>
#include <vector>

namespace filpac {

// Appends the names of `list` ("-": standard input) to `names`, in their
// order. Raises a Failure naming the list when it cannot be opened or read,
// or when a line holds a NUL byte.
void readFileList(const std::string& list, std::vector<std::string>& names);
// The same, keeping each name in `store` and appending its address to
// `names`: a list of many short names takes little more than its bytes.
void readFileList(const std::string& list, PathStore& store, std::vector<const char*>& names);

} // namespace filpac
