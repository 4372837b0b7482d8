// filpac create: writes a FILPAC archive from files.
//
// The work goes in two phases. First every input is checked: each FILE is
// found and sized, the set is held to every rule of the format, and the
// archive's place is checked too. Every refusal is collected, so that one run
// reports them all, and when there is any, nothing is written. Only then is
// the archive written: the header and the directory in one piece, then each
// file's data, in argument order, back to back, into an unnamed file beside
// the archive that gets its name only once it is complete and on disk.
//
// The rules live in create_rules.h (over the format's, archive/entry_rules.h),
// the writing in archive_builder.h and archive_target.h, which the library's
// writer uses too.
#pragma once

#include "filpac/command_runs.h"
#include "filpac/create_rules.h"
