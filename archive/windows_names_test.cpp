/*
 * Checks which problem windowsNameProblem reports for a name, and which one wins when several
 * apply. The function does not consult kRefuseWindowsNames, so the same answers are expected on
 * every platform.
 */
#include "archive/windows_names.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace sorvel {
namespace {

TEST(WindowsNamesTest, EveryReservedNameAndItsNeighbours) {
  using P = WindowsNameProblem;
  struct Case {
    std::string_view name;
    P expected;
  };
  // "CON." also ends in a dot, but the device test runs first on the stem "CON". "X.CON" has the
  // stem "X", so its ending does not matter. The explicit lengths 5 and 3 carry the NUL into the
  // view; "A\0." is then cut to "A", and its dot is never seen.
  const Case cases[] = {
      {"CON", P::kReservedDevice},
      {"PRN", P::kReservedDevice},
      {"AUX", P::kReservedDevice},
      {"NUL", P::kReservedDevice},
      {"COM1", P::kReservedDevice},
      {"COM9", P::kReservedDevice},
      {"LPT1", P::kReservedDevice},
      {"LPT9", P::kReservedDevice},
      {"con", P::kReservedDevice},
      {"Nul", P::kReservedDevice},
      {"lPt5", P::kReservedDevice},
      {"NUL.TXT", P::kReservedDevice},
      {"aux.tar.gz", P::kReservedDevice},
      {"CON .TXT", P::kReservedDevice},
      {"CON.", P::kReservedDevice},
      // Neighbours that are plain names on Windows too.
      {"COM0", P::kNone},
      {"LPT0", P::kNone},
      {"COM10", P::kNone},
      {"CONS", P::kNone},
      {"NULL.TXT", P::kNone},
      {"ACON", P::kNone},
      {"X.CON", P::kNone},
      {"README.TXT", P::kNone},
      {"", P::kNone},
      // A name ends where its first NUL is.
      {std::string_view("NUL\0X", 5), P::kReservedDevice},
      {std::string_view("A\0.", 3), P::kNone},
      {"A.", P::kEndsInDotOrSpace},
      {"A ", P::kEndsInDotOrSpace},
      {"A.B.", P::kEndsInDotOrSpace},
      {"A B", P::kNone},
      {".HIDDEN", P::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsNameProblem(c.name), c.expected) << std::string(c.name);
  }
  // The character stands between two letters, as in "A<B", so neither the device test nor the
  // last-character test can answer first.
  for (const char reserved : std::string_view("<>\"|?*")) {
    const std::string name = std::string("A") + reserved + "B";
    EXPECT_EQ(windowsNameProblem(name), P::kReservedCharacter) << name;
  }
  // The first problem in the order: a device before its last character.
  EXPECT_EQ(windowsNameProblem("CON?."), P::kEndsInDotOrSpace);
  // The stem stops at the first dot, leaving "NUL", so the final space is not reached.
  EXPECT_EQ(windowsNameProblem("NUL. "), P::kReservedDevice);
}

} // namespace
} // namespace sorvel
