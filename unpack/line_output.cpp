#include "unpack/line_output.h"

#include "archive/entry_name.h"
#include "common/errors.h"
#include "common/terminal_text.h"
#include "common/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace sorvel {
namespace {

char* putLiteral(char* p, std::string_view text) noexcept {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// At least six lower-case hexadecimal digits, zero-filled.
char* putHex6(char* p, std::uint32_t value) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t length = 6;
  while (length < 8 && (value >> (4 * length)) != 0) {
    ++length;
  }
  for (std::size_t i = length; i-- > 0;) {
    p[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return p + length;
}

// At least five characters of decimal digits, space-filled. The value is
// unsigned: 2^31 and above are written as the large numbers they are.
char* putDecimal5(char* p, std::uint32_t value) noexcept {
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<std::size_t>(result.ptr - digits);
  for (std::size_t pad = length; pad < 5; ++pad) {
    *p++ = ' ';
  }
  std::memcpy(p, digits, length);
  return p + length;
}

// Hands `text` to the stream as it is, or in its terminal form when the
// stream is a terminal.
void putText(OutputStream& out, ByteView text) {
  if (!out.terminal()) {
    out.write(asChars(text));
    return;
  }
  std::string shown(text.size(), '\0');
  shown.resize(renderForTerminal(text, shown.data()));
  out.write(shown);
}

// Hands the valid prefix of `text` to the stream; at an invalid sequence
// raises UtfException after the bytes before it are written.
void putCheckedText(OutputStream& out, ByteView text) {
  const std::size_t valid = validUtf8Prefix(text);
  putText(out, text.first(valid));
  if (valid != text.size()) {
    throw UtfException(valid);
  }
}

// Fills `length` columns with spaces: padding as a terminal shows it.
void putBlanks(OutputStream& out, std::size_t length) {
  static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (; length > 0; length -= std::min(length, sizeof kSpaces)) {
    out.write(kSpaces, std::min(length, sizeof kSpaces));
  }
}

} // namespace

void writeLine(OutputStream& out, std::string_view fixedLine) {
  out.write(fixedLine);
  out.write("\n", 1);
}

void writeRow(OutputStream& out, const DirectoryEntry& entry) {
  // "| 0x", 8 digits at most, " | ", 10 digits at most, " | ", 13 name bytes
  // and " |\n": the row is built on the stack and handed over in one piece.
  char line[64];
  char* p = putLiteral(line, "| 0x");
  p = putHex6(p, entry.offset);
  p = putLiteral(p, " | ");
  p = putDecimal5(p, entry.size);
  p = putLiteral(p, " | ");
  // The name column is 12 bytes wide and a name is always 13, so it never
  // gets padding. The name ends at its first NUL; only that part is text
  // and held to the UTF-8 rule. What follows is padding, and record byte 12
  // is also part of the size: to a file it is written as stored, a terminal
  // is shown one blank for each byte.
  const ByteView stored(entry.name);
  const std::size_t nameLength = entryFileName(entry).size();
  const ByteView name = stored.first(nameLength);
  const std::size_t valid = validUtf8Prefix(name);
  if (out.terminal()) {
    p += renderForTerminal(name.first(valid), p);
  } else {
    std::memcpy(p, name.data(), valid);
    p += valid;
  }
  if (valid != name.size()) {
    out.write(line, static_cast<std::size_t>(p - line));
    throw UtfException(valid);
  }
  if (out.terminal()) {
    std::memset(p, ' ', stored.size() - nameLength);
  } else {
    std::memcpy(p, stored.data() + nameLength, stored.size() - nameLength);
  }
  p += stored.size() - nameLength;
  p = putLiteral(p, " |\n");
  out.write(line, static_cast<std::size_t>(p - line));
}

void writeCatchLine(OutputStream& out, std::string_view message, std::size_t paddingEnd) {
  out.write("catch ");
  // A message ends its text at its first NUL, as a name does; the padding
  // of a name copied into it, up to `paddingEnd`, is written as stored (a
  // terminal sees blanks) and whatever follows it as stored too.
  const ByteView bytes = asBytes(message);
  const std::size_t text = std::min(message.find('\0'), message.size());
  const std::size_t padding = std::max(text, std::min(paddingEnd, message.size()));
  putCheckedText(out, bytes.first(text));
  if (out.terminal()) {
    putBlanks(out, padding - text);
  } else {
    out.write(asChars(bytes.subspan(text, padding - text)));
  }
  putText(out, bytes.subspan(padding));
  out.write("\n", 1);
}

} // namespace sorvel
