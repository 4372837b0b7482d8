// Names that differ only in case, and those that do not.
#include "common/case_folding.h"

#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

TEST(CaseFoldingTest, NamesDifferOnlyInCaseExactlyWhenTheirSimpleFoldingsAreEqual) {
  struct Case {
    const char* a;
    const char* b;
    bool onlyInCase;
  };
  const Case cases[] = {
      {"README.TXT", "readme.txt", true},
      {"Dir/File", "dIR/fILE", true},
      {"same", "same", false},                          // equal: no difference at all
      {"A", "B", false},                                // different letters
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true}, // ÉTÉ, été
      {"\xCE\xA3", "\xCF\x82", true},                   // Σ, final ς (both fold to σ)
      {"\xD0\x96", "\xD0\xB6", true},                   // Ж, ж
      {"\xE2\x84\xAA", "k", true},                      // the Kelvin sign folds to k
      {"\xC7\x84", "\xC7\x86", true},                   // DŽ, dž
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},   // Deseret 𐐀, 𐐨 (4 bytes)
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       false},                  // ß folds to ss only in full
      {"\xC4\xB0", "i", false}, // İ folds to i + dot, in full only
      {"A\xFF", "a\xFF", true}, // folded up to the invalid byte, kept after it
      {"\xFF"
       "A",
       "\xFF"
       "a",
       false},
      {"1-_.", "1-_.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(differOnlyInCase(c.a, c.b), c.onlyInCase);
    EXPECT_EQ(differOnlyInCase(c.b, c.a), c.onlyInCase);
  }
  EXPECT_EQ(foldCase("\xE2\x84\xAA"
                     "ELVIN"),
            "kelvin"); // 3 bytes become 1
}

} // namespace
} // namespace sorvel
