// The environment of a run with the fault shim (testing/fault_shim.cpp)
// preloaded: the one of testing/fault_shim_run.h, under the name these
// tests know it by.
#pragma once

#include "testing/fault_shim_run.h"

#include <string>
#include <utility>
#include <vector>

namespace sorvel::test {

// LD_PRELOAD of the shim and `variables` (NAME=value, the shim's settings).
inline std::vector<std::string> shimEnvironment(std::vector<std::string> variables) {
  return faultShimEnvironment(std::move(variables));
}

} // namespace sorvel::test
