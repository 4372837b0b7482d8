/*
 * Composes each message before the base class is constructed, since the base stores the text and
 * takes its size as the initial padding end. Names are appended with an explicit length, so their
 * NUL bytes survive. File errors add the system's wording, taken from systemErrorText().
 */
#include "common/errors.h"

#include "system/error_text.h"

#include <charconv>
#include <cstring>

namespace sorvel {
namespace {

std::string boundsMessage(unsigned site) {
  constexpr std::string_view kind = "ArrayBoundsError ";
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, site);
  (void)ec; // sixteen bytes hold every unsigned value
  std::string message;
  // The 2 is for the parentheses: site 53 needs 17 + 6 + 2 + 2 = 27 bytes.
  message.reserve(kind.size() + kModuleTag.size() + 2 + static_cast<std::size_t>(end - digits));
  message.append(kind).append(kModuleTag).append("(").append(digits, end).append(")");
  return message;
}

std::string fileMessage(std::string_view path, int errorCode) {
  std::string_view text = systemErrorText(errorCode);
  std::string message;
  message.reserve(path.size() + 2 + text.size());
  message.append(path).append(": ").append(text);
  return message;
}

std::string openMessage(std::span<const std::uint8_t> nameBytes) {
  std::string message = "Cannot open or create file '";
  message.append(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
  message.append("'");
  return message;
}

} // namespace

ArrayBoundsError::ArrayBoundsError(unsigned site) : Error(boundsMessage(site)), site_(site) {}

FileException::FileException(std::string_view path, int errorCode)
    : Exception(fileMessage(path, errorCode)), errorCode_(errorCode) {}

UtfException::UtfException(std::size_t index)
    : Exception("4invalid UTF-8 sequence"), index_(index) {}

// The body corrects the padding end the base set to the full size: 28 bytes of lead, 13 of name
// and the quote make 42, so it becomes 41.
OpenException::OpenException(std::span<const std::uint8_t> nameBytes)
    : Exception(openMessage(nameBytes)) {
  // The name's padding ends where the closing quote begins.
  setPaddingEnd(msg().size() - 1);
}

WriteException::WriteException(int errorCode)
    : Exception("unable to write to stream"), errorCode_(errorCode) {}

std::string_view systemErrorText(int errorCode) noexcept {
  std::string_view text = errorCodeText(errorCode);
  // No platform's wording may split a "catch " line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    // Only the view shrinks; a line break inside the text stays.
    text.remove_suffix(1);
  }
  return text;
}

} // namespace sorvel
