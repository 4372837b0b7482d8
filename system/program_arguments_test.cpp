// The arguments arrive as UTF-8 whatever their characters: on Windows they
// are read from the wide command line, as the legacy code page of argv
// would lose what lies outside it.
#include "system/standard_streams.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace sorvel {
namespace {

// What CMakeLists.txt passes after the test's filter, as UTF-8.
constexpr std::string_view kMarker = "--seam-argument=";
constexpr std::string_view kExpected = "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xa6.pac";

TEST(ProgramArgumentsTest, NonAsciiArrivesAsUtf8) {
#ifdef _WIN32
  // The C runtime's argv, as main would be given it.
  const std::vector<std::string> arguments = programArguments(__argc, __argv);
#else
  // The process's own argument list, as main would be given it.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> given;
  for (std::string argument; std::getline(in, argument, '\0');) {
    given.push_back(argument);
  }
  std::vector<char*> argv;
  for (std::string& argument : given) {
    argv.push_back(argument.data());
  }
  const std::vector<std::string> arguments =
      programArguments(static_cast<int>(argv.size()), argv.data());
#endif
  ASSERT_FALSE(arguments.empty()) << "the program's name comes first";
  const std::string& last = arguments.back();
  if (!std::string_view(last).starts_with(kMarker)) {
    GTEST_SKIP() << "runs in the test ProgramArguments, which passes it an argument";
  }
  EXPECT_EQ(std::string_view(last).substr(kMarker.size()), kExpected);
}

} // namespace
} // namespace sorvel
