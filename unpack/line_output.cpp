#include "unpack/line_output.h"

#include "common/errors.h"
#include "common/utf8.h"

#include <charconv>
#include <cstring>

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

// Hands the valid prefix of `text` to the stream; at an invalid sequence
// raises UtfException after the bytes before it are written.
void putCheckedText(OutputStream& out, ByteView text) {
  const std::size_t valid = validUtf8Prefix(text);
  out.write(asChars(text.first(valid)));
  if (valid != text.size()) {
    throw UtfException(valid);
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
  // gets padding.
  const ByteView name(entry.name);
  const std::size_t valid = validUtf8Prefix(name);
  std::memcpy(p, name.data(), valid);
  if (valid != name.size()) {
    out.write(line, static_cast<std::size_t>(p - line) + valid);
    throw UtfException(valid);
  }
  p = putLiteral(p + name.size(), " |\n");
  out.write(line, static_cast<std::size_t>(p - line));
}

void writeCatchLine(OutputStream& out, std::string_view message) {
  out.write("catch ");
  putCheckedText(out, asBytes(message));
  out.write("\n", 1);
}

} // namespace sorvel
