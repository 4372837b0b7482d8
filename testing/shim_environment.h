// The environment of a run with the fault shim (testing/fault_shim.cpp)
// preloaded. For the gtest tests, whose build says whether the sanitizers
// are in (SORVEL_SANITIZED).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace sorvel::test {

// LD_PRELOAD of the shim, then `variables` (NAME=value, the shim's
// settings).
inline std::vector<std::string> shimEnvironment(std::vector<std::string> variables) {
  std::vector<std::string> environment = {std::string("LD_PRELOAD=") + SORVEL_FAULT_SHIM};
  environment.insert(environment.end(), variables.begin(), variables.end());
#ifdef SORVEL_SANITIZED
  // The sanitizer runtime wants to come first among the loaded libraries;
  // the preloaded one is only a forwarder, so the order does not matter.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = "ASAN_OPTIONS=";
  if (inherited != nullptr && *inherited != '\0') {
    asanOptions.append(inherited).append(":");
  }
  environment.push_back(asanOptions + "verify_asan_link_order=0");
#endif
  return environment;
}

} // namespace sorvel::test
