#include "system/kernel_copy.h"

#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <sys/sendfile.h>
#include <unistd.h>

namespace sorvel {
namespace {

// One request of the kernel's copies moves at most about 2 GiB.
constexpr std::uint64_t kLargestRequest = std::uint64_t{1} << 30;

} // namespace

bool isCopyRefusal(int error) noexcept {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM || error == ETXTBSY;
}

CopyResult KernelCopier::copy(int in, std::uint64_t offset, int out, std::uint64_t size) {
  CopyResult result;
  while (result.copied < size && method_ != Method::kThroughMemory) {
    const auto request = static_cast<std::size_t>(std::min(size - result.copied, kLargestRequest));
    ssize_t moved;
    if (method_ == Method::kCopyFileRange) {
      auto from = static_cast<loff_t>(offset + result.copied);
      moved = ::copy_file_range(in, &from, out, nullptr, request, 0);
    } else {
      auto from = static_cast<off_t>(offset + result.copied);
      moved = ::sendfile(out, in, &from, request);
    }
    if (moved > 0) {
      result.copied += static_cast<std::uint64_t>(moved);
      continue;
    }
    if (moved == 0) {
      // Nothing more to read: the input ends here.
      result.ended = true;
      return result;
    }
    if (errno == EINTR) {
      continue;
    }
    if (isCopyRefusal(errno)) {
      method_ = method_ == Method::kCopyFileRange ? Method::kSendfile : Method::kThroughMemory;
      continue;
    }
    // A read or a write failed: which one, the copy through memory tells.
    break;
  }
  if (result.copied < size) {
    const CopyResult rest = throughMemory(in, offset + result.copied, out, size - result.copied);
    result.copied += rest.copied;
    result.readError = rest.readError;
    result.writeError = rest.writeError;
    result.ended = rest.ended;
  }
  return result;
}

} // namespace sorvel
