// Sole owner of one file descriptor, and the plain reads and writes on one.
//
// A descriptor is an int on every platform: on Windows it is a C runtime
// descriptor over the file's handle (system/windows/), so the code above the
// seam and the library's interface pass the same type everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace sorvel {

class UniqueFd {
public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor and returns 0, or the error code close() gave.
  // The descriptor is released either way (Linux never leaves it open).
  int close() noexcept;

  // Closes without looking at the result: for unwinding paths, where the
  // failure that caused the unwinding is the one to report.
  void reset() noexcept;

private:
  int fd_ = -1;
};

// A new descriptor for the file open as `fd` (close-on-exec), or an invalid
// one with errno set.
UniqueFd duplicateFd(int fd) noexcept;

// A descriptor of its own for the file open as `fd`, to read it by
// position without moving the caller's offset: duplicateFd on Linux, whose
// reads by position move no offset. On Windows a read by position moves the
// file pointer the handle shares with its duplicates, so a file the handle
// may read is opened anew, with a pointer of its own (a duplicate where
// that is refused).
UniqueFd duplicateForReading(int fd) noexcept;

// Hands all `size` bytes to `fd`: one request for the whole range, continued
// after a short write and retried after EINTR. Returns 0, or the error code
// of the request that failed (EIO for one that wrote nothing).
int writeAll(int fd, const void* data, std::size_t size) noexcept;

// Hands `parts` to `fd` in one request, so that they arrive together (a
// line on standard error amid other writers'); not continued after a short
// write. Returns 0 or the error code.
int writeParts(int fd, std::span<const std::string_view> parts) noexcept;

// Reads up to `size` bytes at `offset` of `fd` into `data`: continued after
// a short read and retried after EINTR, until all of them have arrived or
// the file ends. Sets `received` to how many arrived and returns 0, or the
// error code of the request that failed.
int readAllAt(int fd, void* data, std::size_t size, std::int64_t offset,
              std::size_t& received) noexcept;

// One request for up to `size` bytes at `offset` of `fd`, retried after
// EINTR (a regular file gives fewer only at its end). Sets `received` and
// returns 0, or the error code.
int readOnceAt(int fd, void* data, std::size_t size, std::int64_t offset,
               std::size_t& received) noexcept;

} // namespace sorvel
