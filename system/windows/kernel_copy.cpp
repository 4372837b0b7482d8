#include "system/kernel_copy.h"

#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>

namespace sorvel {

// Windows copies in the system only whole files by their names
// (CopyFileEx): a range of one open file into another goes through memory,
// a read by position (OVERLAPPED) and a write through the handles, one
// buffer at a time.
bool isCopyRefusal(int error) noexcept {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

CopyResult KernelCopier::copy(int in, std::uint64_t offset, int out, std::uint64_t size) {
  method_ = Method::kThroughMemory;
  return throughMemory(in, offset, out, size);
}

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
