#include "filpac/data_copier.h"

#include "common/errors.h"
#include "filpac/name_quoting.h"
#include "system/output_file.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace filpac {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kSmallFile = std::size_t{64} << 10;
// The most one call moves, and the step at which writing back starts.
constexpr std::size_t kChunk = std::size_t{8} << 20;

[[noreturn]] void failOn(std::string_view path, std::string_view what, int errorCode) {
  throw Failure(quoteName(path), what, errorCode);
}

// Reads from `at` into `buffer` until it is full or the file ends; returns
// how many bytes came.
std::size_t readFully(int fd, std::string_view path, std::uint64_t at, std::uint8_t* buffer,
                      std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (const int errorCode = sorvel::readOnceAt(fd, buffer + done, size - done,
                                                 static_cast<std::int64_t>(at + done), got)) {
      failOn(path, "cannot read", errorCode);
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

} // namespace

InputChanged::InputChanged(std::string_view path)
    : Failure(quoteName(path), "changed while it was read") {}

FileStamp stampOf(const sorvel::FileVersion& version) noexcept {
  FileStamp stamp;
  stamp.size = version.status.size;
  stamp.device = version.status.identity.device;
  stamp.inode = version.status.identity.inode;
  stamp.modified = version.modified;
  stamp.changed = version.changed;
  return stamp;
}

bool isAsStamped(const sorvel::FileVersion& now, const FileStamp& stamp) noexcept {
  return now.status.kind == sorvel::FileStatus::Kind::kRegular &&
         now.status.identity.device == stamp.device && now.status.identity.inode == stamp.inode &&
         now.status.size == stamp.size && now.modified == stamp.modified &&
         now.changed == stamp.changed;
}

void checkUnchanged(int fd, std::string_view path, const FileStamp& stamp) {
  sorvel::FileVersion status;
  if (const int errorCode = sorvel::fileVersion(fd, status)) {
    failOn(path, "cannot read", errorCode);
  }
  if (!isAsStamped(status, stamp)) {
    throw InputChanged(path);
  }
}

// Others may rename or remove an input while it is read, as on Linux: the
// archive may be written over one of its own FILEs (create -f a a).
int openInputAt(int directoryFd, const char* path) noexcept {
  sorvel::UniqueFd fd;
  if (const int errorCode =
          sorvel::openForReadingAt(directoryFd, path, fd, sorvel::OthersMay::kReadAndRemove)) {
    errno = errorCode;
  }
  return fd.release();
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
    sorvel::startWriteback(out_, started_, written_ - started_);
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
  std::size_t first = 0;
  if (const int errorCode = sorvel::readOnceAt(in, at, size + 1, 0, first)) {
    failOn(inPath, "cannot read", errorCode);
  }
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
