#include "listing/line_output.h"

#include "common/errors.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace sorvel {

std::size_t validUtf8Prefix(std::span<const std::uint8_t> text) noexcept {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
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
  while (size > 0 && error_ == 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A request that writes nothing would be retried forever; treat it
      // as the failure it is.
      fail(written < 0 ? errno : EIO);
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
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

void writeNumber(OutputStream& out, std::uint32_t value, int base, std::size_t width, char fill) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  const std::size_t length = static_cast<std::size_t>(result.ptr - digits);
  char padded[32];
  std::size_t pad = width > length ? width - length : 0;
  std::memset(padded, fill, pad);
  std::memcpy(padded + pad, digits, length);
  out.write(padded, pad + length);
}

void writeText(OutputStream& out, std::span<const std::uint8_t> text, std::size_t width) {
  // The padding depends on the byte length alone and goes out before any
  // byte of the text, so it stays even when the text then fails.
  if (width > text.size()) {
    static constexpr char kSpaces[] = "                ";
    out.write(kSpaces, width - text.size());
  }
  const std::size_t valid = validUtf8Prefix(text);
  out.write(reinterpret_cast<const char*>(text.data()), valid);
  if (valid != text.size()) {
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

void writeLineValues(OutputStream& out, std::string_view format,
                     std::span<const LineValue> values) {
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t percent = format.find('%', pos);
    const std::size_t literalEnd = percent == std::string_view::npos ? format.size() : percent;
    out.write(format.data() + pos, literalEnd - pos);
    if (percent == std::string_view::npos) {
      break;
    }
    const std::string_view rest = format.substr(percent);
    if (rest.starts_with("%06x")) {
      writeNumber(out, nextValue(values, next).number(), 16, 6, '0');
      pos = percent + 4;
    } else if (rest.starts_with("%5d")) {
      writeNumber(out, nextValue(values, next).number(), 10, 5, ' ');
      pos = percent + 3;
    } else if (rest.starts_with("%12s")) {
      writeText(out, nextValue(values, next).text(), 12);
      pos = percent + 4;
    } else if (rest.starts_with("%s")) {
      writeText(out, nextValue(values, next).text(), 0);
      pos = percent + 2;
    } else {
      throw std::logic_error("writeLine: unknown directive");
    }
  }
  out.write("\n", 1);
}

} // namespace sorvel
