/*
 * Runs quoteName over a table of raw names and expected results, covering short escapes, octal
 * controls, intact multi-byte characters and malformed UTF-8, whose bytes are each escaped.
 */
#include "filpac/name_quoting.h"

#include <gtest/gtest.h>
#include <string>

namespace filpac {
namespace {

TEST(QuoteName, EscapesAsTarDoes) {
  const struct {
    // A std::string, not a char pointer, so that the row with a NUL inside keeps its three bytes.
    std::string name;
    std::string quoted;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"a b\"c'", "a b\"c'"},
      {"a\nb", "a\\nb"},
      {"c\td", "c\\td"},
      {"e\033[2Jf", "e\\033[2Jf"},
      {"g\\h", "g\\\\h"},
      {"i\001j\177k", "i\\001j\\177k"},
      {"s\rt\bu\av\fw\vx", "s\\rt\\bu\\av\\fw\\vx"},
      {"\xC3\xA9 \xC3\xBC", "\xC3\xA9 \xC3\xBC"}, // printable multi-byte
      {"l\xC2\x85m", "l\\302\\205m"},             // C1 control
      {"\xC2\xA0", "\xC2\xA0"},                   // first non-control after C1
      {"n\xE9o", "n\\351o"},                      // not UTF-8
      {"\xE2\x82", "\\342\\202"},                 // cut short
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"}, // four bytes
      {"\xED\xA0\x80", "\\355\\240\\200"},        // surrogate
      {std::string("a\0b", 3), "a\\000b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The expected text is printed on failure, as it tells the rows apart.
    EXPECT_EQ(quoteName(c.name), c.quoted) << c.quoted;
  }
}

} // namespace
} // namespace filpac
