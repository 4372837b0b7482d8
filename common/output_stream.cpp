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

} // namespace sorvel
