#include "filpac/name_quoting.h"

#include "common/byte_view.h"
#include "common/utf8.h"

namespace filpac {
namespace {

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
    return '\0';
  }
}

} // namespace

std::string quoteName(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      if (const char escape = shortEscape(byte); escape != '\0') {
        text += '\\';
        text += escape;
      } else if (byte < 0x20 || byte == 0x7F) {
        appendOctal(text, byte);
      } else {
        text += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // The length of the valid character that starts here, 0 for none.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    length = std::min(length, name.size() - i);
    const std::string_view character = name.substr(i, length);
    const bool valid = sorvel::validUtf8Prefix(sorvel::asBytes(character)) == length;
    const bool c1Control = valid && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (valid && !c1Control) {
      text += character;
      i += length;
    } else if (c1Control) {
      appendOctal(text, byte);
      appendOctal(text, static_cast<unsigned char>(name[i + 1]));
      i += 2;
    } else {
      appendOctal(text, byte);
      ++i;
    }
  }
  return text;
}

} // namespace filpac
