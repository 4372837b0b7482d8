// The program's driver: the loop over the command-line paths, whole-file
// reading, and the two failure boundaries.
#pragma once

#include "archive/archive_layout.h"
#include "listing/line_output.h"

#include <span>
#include <string_view>

namespace sorvel {

// Reads the named file whole into one block of exactly its size. The path is
// checked against the UTF-8 rule before the file system is touched
// (UtfException); a file that cannot be opened, sized, read in full or
// closed raises FileException, and one of 4 GiB or more does so with EFBIG
// before any memory is taken; no memory for the block raises
// OutOfMemoryException.
ArchiveImage readWholeFile(std::string_view path);

// Runs the tool on `arguments` (the program name first, then the paths) and
// returns the exit status. Each path is read and listed inside its own
// boundary, which reports any failure as "catch " and the message on `out`
// and goes on. An error that escapes the loop (no program name, or a failure
// while a "catch " line is written) stops the run: "Error: " and its text go
// to `errorFd` and the status is 1. When the run ends and anything written to
// `out` was lost, that too is reported as "Error: " and the system's text,
// with status 1.
int runCommand(std::span<const std::string_view> arguments, OutputStream& out, int errorFd);

} // namespace sorvel
