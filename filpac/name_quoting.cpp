/*
 * Walks a name one terminal character at a time: a byte with a short escape gets that, a character
 * marked as shown is copied whole, and anything else becomes octal, byte by byte.
 */
#include "filpac/name_quoting.h"

#include "common/byte_view.h"
#include "common/terminal_text.h"

namespace filpac {
namespace {

// The digits carry 2, 3 and 3 bits, so 0x85 gives "\205"; the fixed width keeps a digit that
// follows in the name out of the escape.
void appendOctal(std::string& text, unsigned char byte) {
  text += '\\';
  text += static_cast<char>('0' + (byte >> 6));
  text += static_cast<char>('0' + ((byte >> 3) & 7));
  text += static_cast<char>('0' + (byte & 7));
}

char shortEscape(unsigned char byte) {
  switch (byte) {
  case '\a':
    return 'a';
  case '\b':
    return 'b';
  case '\t':
    return 't';
  case '\n':
    return 'n';
  case '\v':
    return 'v';
  case '\f':
    return 'f';
  case '\r':
    return 'r';
  case '\\':
    return '\\';
  default:
    // NUL ends here too, and so comes out as "\000".
    return '\0';
  }
}

} // namespace

std::string quoteName(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  const sorvel::ByteView bytes = sorvel::asBytes(name);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const sorvel::TerminalCharacter character = sorvel::terminalCharacter(bytes.subspan(i));
    // Tested before `shown`, so that a backslash is doubled although it is printable.
    if (const char escape = shortEscape(bytes[i]); escape != '\0') {
      text += '\\';
      text += escape;
    } else if (character.shown) {
      text += name.substr(i, character.length);
    } else {
      for (std::size_t k = 0; k < character.length; ++k) {
        appendOctal(text, bytes[i + k]);
      }
    }
    i += character.length;
  }
  return text;
}

} // namespace filpac
