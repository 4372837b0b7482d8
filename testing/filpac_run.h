// The fixture for runs of filpac, FilpacRunTest, is one of those of the
// shared run model; this name stays for the tests that include it.
#pragma once

#include "testing/run_expectations.h"
