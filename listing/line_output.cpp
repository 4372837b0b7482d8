#include "listing/line_output.h"

#include "common/errors.h"
#include "common/unique_fd.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace sorvel {

std::size_t validUtf8Prefix(std::span<const std::uint8_t> text) noexcept {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: names and messages are mostly ASCII.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) {
        break;
      }
      i += 8;
    }
    if (i == n) {
      break;
    }
    const std::uint32_t b0 = text[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      value = b0 & 0x1F;
      minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      value = b0 & 0x0F;
      minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
      length = 4;
      value = b0 & 0x07;
      minimum = 0x10000;
    } else {
      // 0x80-0xBF: a stray continuation byte; 0xC0, 0xC1: always overlong;
      // 0xF8-0xFF: never a lead byte.
      return i;
    }
    if (length > n - i) {
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint32_t b = text[i + k];
      if ((b & 0xC0) != 0x80) {
        return i;
      }
      value = value << 6 | (b & 0x3F);
    }
    // The value's floor for its length rejects every overlong form, the
    // ones led by 0xE0 and 0xF0 included.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return n;
}

void checkUtf8(std::span<const std::uint8_t> text) {
  const std::size_t valid = validUtf8Prefix(text);
  if (valid != text.size()) {
    throw UtfException(valid);
  }
}

OutputStream::Buffering OutputStream::bufferingFor(int fd) noexcept {
  return ::isatty(fd) == 1 ? Buffering::kLine : Buffering::kFull;
}

void OutputStream::fail(int errorCode) noexcept {
  if (error_ == 0) {
    error_ = errorCode;
  }
  used_ = 0;
}

void OutputStream::writeOut(const char* data, std::size_t size) noexcept {
  if (error_ == 0) {
    if (const int error = writeAll(fd_, data, size); error != 0) {
      fail(error);
    }
  }
}

void OutputStream::flush() noexcept {
  if (used_ > 0) {
    const std::size_t pending = used_;
    used_ = 0;
    writeOut(buffer_.data(), pending);
  }
}

void OutputStream::write(const char* data, std::size_t size) noexcept {
  if (error_ != 0 || size == 0) {
    return;
  }
  const bool endsLine = buffering_ == Buffering::kLine && std::memchr(data, '\n', size) != nullptr;
  if (size > buffer_.size() - used_) {
    flush();
    if (size >= buffer_.size()) {
      writeOut(data, size);
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
  if (endsLine) {
    flush();
  }
}

namespace {

// Collects one line on the stack and hands it to the stream in one piece
// (a row is a single copy into the stream's buffer). Whatever it holds
// reaches the stream before a failure is raised, so the stream sees exactly
// the bytes before the failure.
class LineBuilder {
public:
  explicit LineBuilder(OutputStream& out) noexcept : out_(out) {}
  LineBuilder(const LineBuilder&) = delete;
  LineBuilder& operator=(const LineBuilder&) = delete;
  ~LineBuilder() = default;

  void put(const char* data, std::size_t size) noexcept {
    if (size > sizeof buffer_ - used_) {
      flush();
      if (size >= sizeof buffer_) {
        out_.write(data, size);
        return;
      }
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
  }
  // Room for `size` bytes (at most kRoom) to be filled, then commit()ed.
  static constexpr std::size_t kRoom = 32;
  char* room() noexcept {
    if (sizeof buffer_ - used_ < kRoom) {
      flush();
    }
    return buffer_ + used_;
  }
  void commit(std::size_t size) noexcept { used_ += size; }
  void flush() noexcept {
    out_.write(buffer_, used_);
    used_ = 0;
  }

private:
  OutputStream& out_;
  std::size_t used_ = 0;
  char buffer_[256];
};

// At least six lower-case hexadecimal digits, zero-filled.
void putHex6(LineBuilder& line, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t length = 6;
  while (length < 8 && (value >> (4 * length)) != 0) {
    ++length;
  }
  char* p = line.room();
  for (std::size_t i = length; i-- > 0;) {
    p[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  line.commit(length);
}

// At least five characters of decimal digits, space-filled.
void putDecimal5(LineBuilder& line, std::uint32_t value) {
  char digits[10];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<std::size_t>(result.ptr - digits);
  const std::size_t pad = length < 5 ? 5 - length : 0;
  char* p = line.room();
  for (std::size_t i = 0; i < pad; ++i) {
    p[i] = ' ';
  }
  for (std::size_t i = 0; i < length; ++i) {
    p[pad + i] = digits[i];
  }
  line.commit(pad + length);
}

void putText(LineBuilder& line, std::span<const std::uint8_t> text, std::size_t width) {
  // The padding depends on the byte length alone and goes out before any
  // byte of the text, so it stays even when the text then fails.
  if (width > text.size()) {
    static constexpr char kSpaces[] = "                ";
    line.put(kSpaces, width - text.size());
  }
  const std::size_t valid = validUtf8Prefix(text);
  line.put(reinterpret_cast<const char*>(text.data()), valid);
  if (valid != text.size()) {
    line.flush();
    throw UtfException(valid);
  }
}

const LineValue& nextValue(std::span<const LineValue> values, std::size_t& next) {
  if (next >= values.size()) {
    throw std::logic_error("writeLine: more directives than values");
  }
  return values[next++];
}

} // namespace

void writeLineValues(OutputStream& out, const LineFormat& format,
                     std::span<const LineValue> values) {
  LineBuilder line(out);
  std::size_t next = 0;
  for (const LineFormat::Piece& piece : format.pieces()) {
    switch (piece.kind) {
    case LineFormat::Kind::kLiteral:
      line.put(format.text().data() + piece.begin, piece.length);
      break;
    case LineFormat::Kind::kHex6:
      putHex6(line, nextValue(values, next).number());
      break;
    case LineFormat::Kind::kDecimal5:
      putDecimal5(line, nextValue(values, next).number());
      break;
    case LineFormat::Kind::kText12:
      putText(line, nextValue(values, next).text(), 12);
      break;
    case LineFormat::Kind::kText:
      putText(line, nextValue(values, next).text(), 0);
      break;
    }
  }
  line.put("\n", 1);
  line.flush();
}

} // namespace sorvel
