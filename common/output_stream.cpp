/*
 * Text enters through write, which rewrites line ends where asked, and passes to writeBytes, which
 * gathers it in the buffer. Both flush and texts too big for the buffer go on to writeOut, the one
 * place that hands bytes to the descriptor. The destructor does not flush, so the owner must call
 * flush last.
 */
#include "common/output_stream.h"

#include "system/standard_streams.h"
#include "system/unique_fd.h"

#include <cstring>

namespace sorvel {

OutputStream::Buffering OutputStream::bufferingFor(int fd) noexcept {
  return isTerminal(fd) ? Buffering::kLine : Buffering::kFull;
}

void OutputStream::fail(int errorCode) noexcept {
  if (error_ == 0) {
    error_ = errorCode;
  }
  used_ = 0;
}

void OutputStream::writeOut(const char* data, std::size_t size) noexcept {
  if (error_ == 0) {
    const int error = terminal_ ? writeToTerminal(fd_, data, size) : writeAll(fd_, data, size);
    if (error != 0) {
      fail(error);
    }
  }
}

void OutputStream::flush() noexcept {
  if (used_ > 0) {
    const std::size_t pending = used_;
    // Only the count is cleared: writeOut still reads the pending bytes from the buffer.
    used_ = 0;
    writeOut(buffer_.data(), pending);
  }
}

void OutputStream::write(const char* data, std::size_t size) noexcept {
  if (error_ != 0 || size == 0) {
    return;
  }
  if (lineEnds_ == LineEnds::kLf) {
    writeBytes(data, size);
    return;
  }
  // Each line's text, then its end as CR LF (which ends the line for line
  // buffering); a text without an LF goes as it is.
  while (size > 0) {
    const auto* end = static_cast<const char*>(std::memchr(data, '\n', size));
    if (end == nullptr) {
      writeBytes(data, size);
      return;
    }
    const auto line = static_cast<std::size_t>(end - data);
    writeBytes(data, line);
    writeBytes("\r\n", 2);
    data += line + 1;
    size -= line + 1;
  }
}

void OutputStream::writeBytes(const char* data, std::size_t size) noexcept {
  if (error_ != 0 || size == 0) {
    return;
  }
  const bool endsLine = buffering_ == Buffering::kLine && std::memchr(data, '\n', size) != nullptr;
  // With 16380 bytes held, a text of 5 does not fit: the held bytes go out first, keeping the
  // order, and the text is then buffered.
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

} // namespace sorvel
