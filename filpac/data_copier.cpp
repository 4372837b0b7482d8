#include "filpac/data_copier.h"

#include "common/errors.h"
#include "filpac/name_quoting.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace filpac {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kSmallFile = std::size_t{64} << 10;
// The most one call moves, and the step at which writing back starts.
constexpr std::size_t kChunk = std::size_t{8} << 20;

[[noreturn]] void failOn(std::string_view path, std::string_view what, int errorCode) {
  throw Failure(quoteName(path), what, errorCode);
}

bool operator==(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads from `at` into `buffer` until it is full or the file ends; returns
// how many bytes came.
std::size_t readFully(int fd, std::string_view path, std::uint64_t at, std::uint8_t* buffer,
                      std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      failOn(path, "cannot read", errno);
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

} // namespace

InputChanged::InputChanged(std::string_view path)
    : Failure(quoteName(path), "changed while it was read") {}

FileStamp stampOf(const struct stat& status) noexcept {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
  return stamp;
}

bool isAsStamped(const struct stat& now, const FileStamp& stamp) noexcept {
  return S_ISREG(now.st_mode) && now.st_dev == stamp.device && now.st_ino == stamp.inode &&
         static_cast<std::uint64_t>(now.st_size) == stamp.size && now.st_mtim == stamp.modified &&
         now.st_ctim == stamp.changed;
}

void checkUnchanged(int fd, std::string_view path, const FileStamp& stamp) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    failOn(path, "cannot read", errno);
  }
  if (!isAsStamped(status, stamp)) {
    throw InputChanged(path);
  }
}

int openInputAt(int directoryFd, const char* path) noexcept {
  return ::openat(directoryFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

DataCopier::DataCopier(int outFd, std::string_view archivePath, std::uint64_t offset,
                       bool startWriteback)
    : out_(outFd), archivePath_(archivePath), startWriteback_(startWriteback), written_(offset),
      buffer_(sorvel::MemoryBlock::allocate(kBufferSize)),
      copier_(std::span<std::uint8_t>(buffer_.data(), buffer_.size())) {}

void DataCopier::copy(int in, std::string_view inPath, std::uint64_t size) {
  if (size < kSmallFile) {
    copySmall(in, inPath, static_cast<std::size_t>(size));
  } else {
    copyLarge(in, inPath, size);
  }
}

void DataCopier::copyBytes(const std::uint8_t* data, std::size_t size) {
  if (used_ + size <= buffer_.size()) {
    if (size != 0) {
      std::memcpy(buffer_.data() + used_, data, size);
    }
    used_ += size;
    return;
  }
  flush();
  for (std::size_t done = 0; done < size;) {
    const std::size_t part = std::min(size - done, kChunk);
    if (const int errorCode = sorvel::writeAll(out_, data + done, part)) {
      failOn(archivePath_, "cannot write", errorCode);
    }
    written(part);
    done += part;
  }
}

void DataCopier::flush() {
  if (const int errorCode = sorvel::writeAll(out_, buffer_.data(), used_)) {
    failOn(archivePath_, "cannot write", errorCode);
  }
  written(used_);
  used_ = 0;
}

void DataCopier::written(std::size_t bytes) {
  written_ += bytes;
  if (startWriteback_ && written_ - started_ >= kChunk) {
    // Only a hint: the final fsync reports any failure.
    (void)::sync_file_range(out_, static_cast<off_t>(started_),
                            static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
}

// One read of one byte more than the size both copies the data and shows
// that the file ends there: a regular file gives less than asked only at
// its end. Anything else is read on to its end and must come to exactly the
// size.
void DataCopier::copySmall(int in, std::string_view inPath, std::size_t size) {
  if (used_ + size + 1 > buffer_.size()) {
    flush();
  }
  std::uint8_t* at = buffer_.data() + used_;
  ssize_t got;
  do {
    got = ::pread(in, at, size + 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    failOn(inPath, "cannot read", errno);
  }
  const auto first = static_cast<std::size_t>(got);
  if (first > size ||
      (first < size &&
       first + readFully(in, inPath, first, at + first, size + 1 - first) != size)) {
    throw InputChanged(inPath);
  }
  used_ += size;
}

void DataCopier::copyLarge(int in, std::string_view inPath, std::uint64_t size) {
  flush();
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kChunk));
    const std::size_t moved = step(in, inPath, done, want);
    if (moved == 0) {
      throw InputChanged(inPath);
    }
    done += moved;
  }
  std::uint8_t extra;
  if (readFully(in, inPath, size, &extra, 1) != 0) {
    throw InputChanged(inPath);
  }
}

std::size_t DataCopier::step(int in, std::string_view inPath, std::uint64_t at, std::size_t want) {
  // The copier goes through the buffer once the kernel refuses: it holds
  // nothing now (flushed before every large file).
  const sorvel::CopyResult result = copier_.copy(in, at, out_, want);
  written(static_cast<std::size_t>(result.copied));
  if (result.writeError != 0) {
    failOn(archivePath_, "cannot write", result.writeError);
  }
  if (result.readError != 0) {
    failOn(inPath, "cannot read", result.readError);
  }
  return static_cast<std::size_t>(result.copied);
}

} // namespace filpac
