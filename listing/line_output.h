// The line writer through which all standard-output text passes, and the
// UTF-8 rule that every printed text, path and output file name must meet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace sorvel {

// The UTF-8 rule. Bytes below 0x80 (NUL included) stand for themselves; a
// byte of 0x80 or above starts a sequence that must be complete, not
// overlong, made of 10xxxxxx continuation bytes, and decode to a scalar
// value up to U+10FFFF that is not a surrogate. U+FFFE and U+FFFF pass.
//
// Returns the length of the longest prefix of `text` made of whole valid
// characters: text.size() when all of it is valid, otherwise the index of
// the first invalid sequence.
std::size_t validUtf8Prefix(std::span<const std::uint8_t> text) noexcept;

// Raises UtfException (with the index of the bad sequence) unless all of
// `text` is valid.
void checkUtf8(std::span<const std::uint8_t> text);

// A byte stream on a file descriptor with a buffer of 16384 bytes, flushed
// at every line end when it is line-buffered (a terminal) and only when
// full otherwise. Writes after the first failure are dropped; the failure
// is kept so that the end of the run can report it.
class OutputStream {
public:
  enum class Buffering { kLine, kFull };
  static constexpr std::size_t kBufferSize = 16384;

  OutputStream(int fd, Buffering buffering) noexcept : fd_(fd), buffering_(buffering) {}
  // Line-buffered when `fd` is a terminal, fully buffered otherwise.
  static Buffering bufferingFor(int fd) noexcept;

  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream() = default;

  void write(const char* data, std::size_t size) noexcept;
  void write(std::string_view text) noexcept { write(text.data(), text.size()); }
  void flush() noexcept;

  // Records that output is lost (for a stream that is unusable from the
  // start); the first recorded error stays.
  void fail(int errorCode) noexcept;
  // The error code of the first failure, 0 while nothing was lost.
  int error() const noexcept { return error_; }
  Buffering buffering() const noexcept { return buffering_; }

private:
  void writeOut(const char* data, std::size_t size) noexcept;

  int fd_;
  Buffering buffering_;
  int error_ = 0;
  std::size_t used_ = 0;
  std::array<char, kBufferSize> buffer_;
};

// One value for a writeLine directive: an unsigned 32-bit number or a text
// (a byte string of explicit length that may hold NUL bytes).
class LineValue {
public:
  LineValue(std::uint32_t number) noexcept : number_(number) {}
  LineValue(std::span<const std::uint8_t> text) noexcept : text_(text) {}
  LineValue(std::string_view text) noexcept
      : text_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

  std::uint32_t number() const noexcept { return number_; }
  std::span<const std::uint8_t> text() const noexcept { return text_; }

private:
  std::uint32_t number_ = 0;
  std::span<const std::uint8_t> text_;
};

// A format split into its literal runs and directives, so that a line is
// written without looking for its directives again. The table's formats are
// split at compile time, where an unknown directive does not compile.
//
// Directives: "%06x" (a number in lower-case hexadecimal, at least six
// digits, zero-filled), "%5d" (a number in decimal, at least five characters,
// space-filled), "%12s" (a text, space-filled in front to 12 bytes, never
// cut), "%s" (a text).
class LineFormat {
public:
  enum class Kind : std::uint8_t { kLiteral, kHex6, kDecimal5, kText12, kText };
  struct Piece {
    Kind kind = Kind::kLiteral;
    std::uint16_t begin = 0; // of a literal, in the format's text
    std::uint16_t length = 0;
  };
  static constexpr std::size_t kMaxPieces = 16;

  constexpr LineFormat(std::string_view format) : text_(format) {
    if (format.size() > 0xFFFF) {
      throw std::logic_error("writeLine: format too long");
    }
    std::size_t pos = 0;
    while (pos < format.size()) {
      std::size_t percent = format.find('%', pos);
      if (percent == std::string_view::npos) {
        percent = format.size();
      }
      if (percent > pos) {
        add(Kind::kLiteral, pos, percent - pos);
      }
      if (percent == format.size()) {
        break;
      }
      const std::string_view rest = format.substr(percent);
      if (rest.starts_with("%06x")) {
        add(Kind::kHex6, 0, 0);
        pos = percent + 4;
      } else if (rest.starts_with("%5d")) {
        add(Kind::kDecimal5, 0, 0);
        pos = percent + 3;
      } else if (rest.starts_with("%12s")) {
        add(Kind::kText12, 0, 0);
        pos = percent + 4;
      } else if (rest.starts_with("%s")) {
        add(Kind::kText, 0, 0);
        pos = percent + 2;
      } else {
        throw std::logic_error("writeLine: unknown directive");
      }
    }
  }

  template <std::size_t N>
  constexpr LineFormat(const char (&format)[N]) : LineFormat(std::string_view(format, N - 1)) {}

  constexpr std::string_view text() const noexcept { return text_; }
  constexpr std::span<const Piece> pieces() const noexcept { return {pieces_.data(), count_}; }

private:
  constexpr void add(Kind kind, std::size_t begin, std::size_t length) {
    if (count_ == kMaxPieces) {
      throw std::logic_error("writeLine: format has too many pieces");
    }
    pieces_[count_++] = {kind, static_cast<std::uint16_t>(begin),
                         static_cast<std::uint16_t>(length)};
  }

  std::string_view text_;
  std::array<Piece, kMaxPieces> pieces_{};
  std::size_t count_ = 0;
};

// Writes `format` with each directive replaced by the next value, then a
// newline. Texts are checked against the UTF-8 rule as they are written: at
// an invalid sequence everything before it has reached the stream, nothing
// after it does (not the newline either), and UtfException is raised.
void writeLineValues(OutputStream& out, const LineFormat& format,
                     std::span<const LineValue> values);

template <class... Values>
void writeLine(OutputStream& out, const LineFormat& format, const Values&... values) {
  const std::array<LineValue, sizeof...(Values)> array{LineValue(values)...};
  writeLineValues(out, format, array);
}

} // namespace sorvel
