#include "common/terminal_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using namespace std::string_literals;

std::string shown(const std::string& text) {
  std::string out(text.size(), '\0');
  out.resize(renderForTerminal(asBytes(text), out.data()));
  return out;
}

TEST(TerminalTextTest, EveryCharacterATerminalActsOnTakesOneColumn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"README.TXT", "README.TXT"},
      {"A\0\0B"s, "A  B"},
      // An OSC that sets the clipboard, and a cursor movement with CR.
      {"\x1b]52;c;aGk=\x07", "?]52;c;aGk=?"},
      {"\x1bM\r\x1b[2M", "?M??[2M"},
      {"a\bb\nc\x1f\x7f ~", "a?b?c?? ~"},
      // C1 controls (CSI is U+009B) are one character each.
      {"\xC2\x80x\xC2\x9B"
       "2J\xC2\x9F",
       "?x?2J?"},
      // The first character after the C1 block stays.
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      // Bidirectional controls: LRM, RLM, LRE..RLO, LRI..PDI.
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9", "??????"},
      // Their neighbours are ordinary characters.
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"\xF0\x9F\x98\x80\xEF\xBF\xBF", "\xF0\x9F\x98\x80\xEF\xBF\xBF"},
      // Bytes that start no valid sequence are one "?" each.
      {"\xFF\xC3(\xED\xA0\x80", "??"
                                "(???"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text), c.shown) << c.text;
  }
}

} // namespace
} // namespace sorvel
