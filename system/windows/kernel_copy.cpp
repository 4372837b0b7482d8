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

} // namespace sorvel
