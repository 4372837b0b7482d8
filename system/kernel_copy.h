// Copying bytes from one file to another inside the kernel where the system
// allows it: the one copier behind extraction (the archive's data to the
// files written), create (the inputs' data to the archive) and the
// library's copies to a descriptor.
#pragma once

#include "system/memory_block.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvel {

// How one copy ended. A kernel copy reports one error for both of its
// files, so the side that failed is found by going on through memory,
// where the read and the write are separate calls.
struct CopyResult {
  std::uint64_t copied = 0; // bytes written to the output
  int readError = 0;        // the code of the read of the input that failed
  int writeError = 0;       // the code of the write to the output that failed
  bool ended = false;       // the input ended before all the bytes were there
  bool ok() const noexcept { return readError == 0 && writeError == 0 && !ended; }
};

// Steps down once for its lifetime when a way of copying is refused for
// its descriptors: copy_file_range (file to file), then sendfile (file to
// anything, a pipe too), then read and write through a buffer. A failure
// other than a refusal sends the rest of that one copy through memory,
// which tells a failed read from a failed write. Not for use by several
// threads at once; a copier per thread costs nothing until it needs its
// buffer.
class KernelCopier {
public:
  enum class Method { kCopyFileRange, kSendfile, kThroughMemory };

  // The buffer of the copy through memory: `buffer` when given (the caller
  // keeps it alive and free while copies run), else one of `bufferSize`
  // bytes allocated at its first use.
  explicit KernelCopier(std::span<std::uint8_t> buffer = {},
                        std::size_t bufferSize = kDefaultBuffer) noexcept
      : lent_(buffer), bufferSize_(bufferSize) {}

  // Copies `size` bytes of `in` from `offset` on (read by position: the
  // offset of `in` does not move) to `out` at its current offset. Raises
  // only OutOfMemoryException, when the buffer cannot be had.
  CopyResult copy(int in, std::uint64_t offset, int out, std::uint64_t size);

  Method method() const noexcept { return method_; }

  static constexpr std::size_t kDefaultBuffer = std::size_t{256} << 10;

private:
  CopyResult throughMemory(int in, std::uint64_t offset, int out, std::uint64_t size);

  std::span<std::uint8_t> lent_;
  std::size_t bufferSize_;
  MemoryBlock owned_;
  Method method_ = Method::kCopyFileRange;
};

// Whether a kernel copy's error says that this way of copying does not work
// for these descriptors (another way may), rather than that a read or a
// write failed.
bool isCopyRefusal(int error) noexcept;

} // namespace sorvel
