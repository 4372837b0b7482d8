/*
 * Turns a name into its folded form by walking its valid UTF-8 prefix: each character is decoded
 * to a code point, looked up by binary search in a constant table and encoded again. Bytes after
 * the prefix are copied raw. Two names are compared by folding both and comparing the results.
 */
#include "common/case_folding.h"

#include "common/byte_view.h"
#include "common/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace sorvel {
namespace {

struct Folding {
  std::uint32_t from;
  std::uint32_t to;
};

constexpr Folding kFoldings[] = {
#include "common/case_folding_table.inc"
};

// The binary search in folded() relies on ascending `from` values, so a table out of order must
// not compile.
static_assert(std::is_sorted(std::begin(kFoldings), std::end(kFoldings),
                             [](const Folding& a, const Folding& b) { return a.from < b.from; }));

std::uint32_t folded(std::uint32_t code) {
  const auto* found = std::lower_bound(
      std::begin(kFoldings), std::end(kFoldings), code,
      [](const Folding& folding, std::uint32_t value) { return folding.from < value; });
  // A search that ends past the table or on a larger code found no folding: the code stays as it
  // is.
  return found != std::end(kFoldings) && found->from == code ? found->to : code;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

} // namespace

std::string foldCase(std::string_view text) {
  const std::size_t valid = validUtf8Prefix(asBytes(text));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < valid;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The prefix is valid UTF-8: the lead byte gives the length.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Strips the length bits from the lead byte; the loop below then adds six bits per byte: E2 84
    // AA gives 2, 0x84, 0x212A.
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
    for (std::size_t k = 1; k < length; ++k) {
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    appendUtf8(out, folded(code));
    i += length;
  }
  out.append(text.substr(valid));
  return out;
}

bool differOnlyInCase(std::string_view a, std::string_view b) {
  // Equal names are ruled out before either is folded.
  return a != b && foldCase(a) == foldCase(b);
}

} // namespace sorvel
