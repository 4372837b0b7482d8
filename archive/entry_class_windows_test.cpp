// Names that are plain on Linux but not on Windows: refused as names that
// are no plain file name on Windows (the entry makes no file there), taken
// as they are on Linux.
#include "archive/entry_class.h"

#include "archive/windows_names.h"

#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

TEST(ClassifyNameOnWindows, NamesWindowsWouldMisuseAreRefusedThereOnly) {
  const EntryClass expected = kRefuseWindowsNames ? EntryClass::kNotPlainName : EntryClass::kOk;
  const char* const names[] = {
      "CON",    "prn", "Aux",   "NUL", "nul.txt", "COM1", "com9.log", "LPT1", "lpt9.A.B",
      "CON .x", "A.",  "NAME ", "a<b", "a>b",     "a\"b", "a|b",      "a?b",  "a*b",
  };
  for (const char* name : names) {
    EXPECT_EQ(classifyName(name), expected) << name;
  }
  // Near misses are plain everywhere.
  for (const char* name : {"CONSOLE", "COM0", "COM10", "LPT", "NULL.TXT", "A.B", ".HIDDEN"}) {
    EXPECT_EQ(classifyName(name), EntryClass::kOk) << name;
  }
}

} // namespace
} // namespace sorvel
