// The program's driver: the loop over the command-line paths and the two
// failure boundaries.
#pragma once

#include "common/output_stream.h"

#include <span>
#include <string_view>

namespace sorvel {

// Runs the tool on `arguments` (the program name first, then the paths) and
// returns the exit status. Each path is read and listed inside its own
// boundary, which reports any failure as "catch " and the message on `out`
// and goes on. An error that escapes the loop (no program name, or a failure
// while a "catch " line is written) stops the run: "Error: " and its text go
// to `errorFd` and the status is 1. When the run ends and anything written to
// `out` was lost, that too is reported as "Error: " and the system's text,
// with status 1. Otherwise the status is 1 when any path failed (a "catch "
// line) and 0 when every path was handled.
int runCommand(std::span<const std::string_view> arguments, OutputStream& out, int errorFd);

} // namespace sorvel
