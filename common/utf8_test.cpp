/*
 * Checks the UTF-8 rule with a table of byte strings, each with the length of its valid prefix,
 * and with characters cut short by the end of the view. Each table row goes through both
 * validUtf8Prefix and checkUtf8, so the length returned and the index thrown must agree.
 */
#include "common/utf8.h"

#include "common/errors.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {
namespace {

TEST(Utf8RuleTest, ValidAndInvalidSequences) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t validPrefix; // text.size() when all is valid
  };
  // The prefix counts bytes up to the start of the bad sequence: in "truncated four-byte", C3 A9
  // is whole and F0 9F 98 lacks its last byte, which gives 2. The first row passes its length
  // because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"ascii with NUL", std::string("a\0b", 3), 3},
      // The eighth byte of a word seen by the ASCII fast path.
      {"seven ASCII then FF", "ABCDEFG\xFF", 7},
      {"seven ASCII then two-byte", "ABCDEFG\xC3\xA9", 9},
      {"eight ASCII then FF", "ABCDEFGH\xFF", 8},
      // The first and last value of each length.
      {"U+0080", "\xC2\x80", 2},
      {"U+07FF", "\xDF\xBF", 2},
      {"U+0800", "\xE0\xA0\x80", 3},
      {"U+10000", "\xF0\x90\x80\x80", 4},
      {"two-byte", "\xC3\xA9", 2},
      {"three-byte", "\xE2\x82\xAC", 3},
      {"four-byte", "\xF0\x9F\x98\x80", 4},
      {"U+FFFE", "\xEF\xBF\xBE", 3},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"U+D7FF", "\xED\x9F\xBF", 3},
      {"U+E000", "\xEE\x80\x80", 3},
      {"stray continuation", "ab\x80", 2},
      {"continuation 0xBF", "\xBF", 0},
      {"overlong C0", "\xC0\x80", 0},
      {"overlong C1", "x\xC1\xBF", 1},
      {"overlong E0", "\xE0\x9F\xBF", 0},
      {"overlong F0", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate low", "\xED\xA0\x80", 0},
      {"surrogate high", "\xED\xBF\xBF", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead F5", "\xF5\x80\x80\x80", 0},
      {"lead F8", "\xF8\x88\x80\x80\x80", 0},
      {"lead FF", "\xFF", 0},
      {"truncated two-byte", "ok\xC3", 2},
      {"truncated three-byte", "\xE2\x82", 0},
      {"truncated four-byte", "\xC3\xA9\xF0\x9F\x98", 2},
      {"bad continuation", "\xE2\x28\xA1", 0},
      {"AB then E9", "AB\xE9XYZ", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8Prefix(asBytes(c.text)), c.validPrefix) << c.what;
    if (c.validPrefix == c.text.size()) {
      EXPECT_NO_THROW(checkUtf8(asBytes(c.text))) << c.what;
    } else {
      // Caught by hand so that the index can be compared with the row; without ADD_FAILURE, a call
      // that throws nothing would pass unnoticed.
      try {
        checkUtf8(asBytes(c.text));
        ADD_FAILURE() << c.what << ": no exception";
      } catch (const UtfException& error) {
        EXPECT_EQ(error.index(), c.validPrefix) << c.what;
        EXPECT_EQ(error.msg(), "4invalid UTF-8 sequence");
      }
    }
  }
}

TEST(Utf8RuleTest, SequenceCutOffAtTheEndOfTheTextIsRefused) {
  // The view ends inside the character while valid continuation bytes
  // follow in memory: only the view's length may stop the check.
  for (const std::string_view whole : {"x\xC3\xA9", "x\xE2\x82\xAC", "x\xF0\x9F\x98\x80"}) {
    // A cut of 1 would leave just the valid x, so cuts start at 2. For x E2 82 AC they are 2 and
    // 3, and both must give the prefix 1.
    for (std::size_t cut = 2; cut < whole.size(); ++cut) {
      EXPECT_EQ(validUtf8Prefix(asBytes(whole.substr(0, cut))), 1u) << whole.size() << " " << cut;
    }
    EXPECT_EQ(validUtf8Prefix(asBytes(whole)), whole.size());
  }
}

} // namespace
} // namespace sorvel
