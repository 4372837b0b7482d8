// The buffered byte stream through which all standard-output text passes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace sorvel {

// A byte stream on a file descriptor with a buffer of 16384 bytes, flushed
// at every line end when it is line-buffered (a terminal) and only when
// full otherwise. Writes after the first failure are dropped; the failure
// is kept so that the end of the run can report it.
//
// A stream on a terminal also says so, and the line writers then show
// outside texts in their terminal form (common/terminal_text.h); to a file
// or a pipe they write the bytes as stored.
//
// A stream with CR LF line ends writes every LF as CR LF, as a text stream
// does on Windows: the table read there by the platform's tools.
class OutputStream {
public:
  enum class Buffering { kLine, kFull };
  enum class LineEnds { kLf, kCrLf };
  static constexpr std::size_t kBufferSize = 16384;

  OutputStream(int fd, Buffering buffering, bool terminal = false,
               LineEnds lineEnds = LineEnds::kLf) noexcept
      : fd_(fd), buffering_(buffering), terminal_(terminal), lineEnds_(lineEnds) {}
  // Line-buffered when `fd` is a terminal, fully buffered otherwise.
  static Buffering bufferingFor(int fd) noexcept;

  int fd() const noexcept { return fd_; }
  // Whether the text goes to a terminal and must be shown safe there.
  bool terminal() const noexcept { return terminal_; }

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

private:
  void writeOut(const char* data, std::size_t size) noexcept;
  void writeBytes(const char* data, std::size_t size) noexcept;

  int fd_;
  Buffering buffering_;
  bool terminal_;
  LineEnds lineEnds_;
  int error_ = 0;
  std::size_t used_ = 0;
  std::array<char, kBufferSize> buffer_;
};

} // namespace sorvel
