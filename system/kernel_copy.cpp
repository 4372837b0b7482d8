// The copy through memory, the same on every platform: a read by position
// and a write through the descriptors (system/unique_fd.h), one buffer at a
// time. Each platform's kernel_copy.cpp falls back on it.
#include "system/kernel_copy.h"

#include "system/unique_fd.h"

#include <algorithm>

namespace sorvel {

CopyResult KernelCopier::throughMemory(int in, std::uint64_t offset, int out, std::uint64_t size) {
  if (lent_.empty()) {
    if (owned_.size() == 0) {
      owned_ = MemoryBlock::allocate(bufferSize_);
    }
    lent_ = std::span<std::uint8_t>(owned_.data(), owned_.size());
  }
  CopyResult result;
  while (result.copied < size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - result.copied, lent_.size()));
    std::size_t got = 0;
    result.readError =
        readAllAt(in, lent_.data(), want, static_cast<std::int64_t>(offset + result.copied), got);
    if (got != 0) {
      if (const int error = writeAll(out, lent_.data(), got); error != 0) {
        result.writeError = error;
        return result;
      }
      result.copied += got;
    }
    if (result.readError != 0) {
      return result;
    }
    if (got < want) {
      result.ended = true;
      return result;
    }
  }
  return result;
}

} // namespace sorvel
