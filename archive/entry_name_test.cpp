/*
 * Runs tables through the three name helpers: one cuts a name out of a record's fixed bytes, the
 * other two judge the result independently of each other.
 */
#include "archive/entry_name.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using namespace std::string_literals;

TEST(EntryFileNameTest, BytesBeforeTheFirstNul) {
  struct Case {
    std::string bytes; // up to 13, padded with NULs
    std::string name;
  };
  // The s suffix keeps bytes after an embedded NUL; without it "\0ABC" would be just another empty
  // string. In the BIG.BIN case, 7 letters and 5 NULs put 0x90 at byte 12, where it must not join
  // the name.
  const std::vector<Case> cases = {
      {"README.TXT", "README.TXT"},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
      {"TWELVE.CHARS\x01", "TWELVE.CHARS\x01"},
      {"BIG.BIN\0\0\0\0\0\x90"s, "BIG.BIN"},
      {"\0ABC"s, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // A fresh entry for each case, so no bytes of a longer name are left behind a shorter one.
    DirectoryEntry entry;
    std::copy(c.bytes.begin(), c.bytes.end(), entry.name.begin());
    EXPECT_EQ(entryFileName(entry), c.name) << c.name;
  }
}

TEST(EntryFileNameTest, PlainNamesAndControlCharacters) {
  struct Case {
    std::string name;
    bool plain;
    bool control;
  };
  // The two answers vary separately: a tab leaves a name plain yet counts as a control, and "a/b"
  // is the reverse. C2 9F and C2 A0 sit on either side of the C1 limit.
  const std::vector<Case> cases = {
      {"README.TXT", true, false},
      {"\xC3\xA9t\xC3\xA9", true, false},
      {"...", true, false},
      {"a b", true, false},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"/abs", false, false},
      {"..\\a", false, false},
      {"c:d", false, false},
      {"tab\there", true, true},
      {"\x1B[2J", true, true},
      {"del\x7F", true, true},
      {"c1\xC2\x80", true, true},
      {"c1\xC2\x9F", true, true},
      {"nbsp\xC2\xA0", true, false},
      {"\xE2\x80\xAE", true, true}, // a bidirectional control
      {"\xE2\x80\x8D", true, false}, // U+200D, a joiner, is shown
      {"\xE2\x81\xA5", true, false}, // U+2065, unassigned, beside the isolates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
    EXPECT_EQ(hasControlCharacter(c.name), c.control) << c.name;
  }
}

} // namespace
} // namespace sorvel
