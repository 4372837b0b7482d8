// filpac check: every problem of one archive, found without writing
// anything.
#pragma once

#include "filpac/archive_check.h"
#include "filpac/command_runs.h"
