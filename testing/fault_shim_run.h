// The environment of a run with the fault library preloaded: LD_PRELOAD and
// the given SORVEL_SHIM_* settings, and under the sanitizers the option
// that lets their runtime come after a preloaded library. For the gtest
// tests, whose build defines SORVEL_FAULT_SHIM.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace sorvel::test {

// Why no run can have the fault library here (a test that needs it skips
// with this), or nullptr where it can.
inline const char* faultShimUnavailable() {
#ifdef _WIN32
  return "the fault library is preloaded with LD_PRELOAD, which Windows has not";
#else
  return nullptr;
#endif
}

inline std::vector<std::string> faultShimEnvironment(std::vector<std::string> settings) {
#ifdef _WIN32
  // Nothing can be preloaded there: the setting marks the run as one that
  // needs the library, which the run helpers then skip, saying why.
  settings.push_back("LD_PRELOAD=");
#else
  settings.push_back(std::string("LD_PRELOAD=") + SORVEL_FAULT_SHIM);
#endif
#ifdef SORVEL_SANITIZED
  // The preloaded library only forwards calls, so the order does not matter.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = "ASAN_OPTIONS=";
  if (inherited != nullptr && *inherited != '\0') {
    asanOptions.append(inherited).append(":");
  }
  settings.push_back(asanOptions + "verify_asan_link_order=0");
#endif
  return settings;
}

} // namespace sorvel::test
