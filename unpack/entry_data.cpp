#include "unpack/entry_data.h"

#include "archive/archive_layout.h"
#include "common/errors.h"
#include "system/kernel_copy.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvel {
namespace {

// Entries up to this size are written from the window; the window reads
// this much of the archive at a time once a run of entries has been served
// from it, and less (the entry, at least kFirstWindow) for scattered data.
// Measured on tmpfs and ext4: a reused window of 256 KiB to 4 MiB writes
// 65535 small files as fast as the whole archive in memory did, and from
// 64 KiB on the copy inside the kernel is as fast or faster than the window.
constexpr std::uint32_t kWindowEntry = std::uint32_t{64} << 10;
constexpr std::uint32_t kWindow = std::uint32_t{1} << 20;
constexpr std::uint32_t kFirstWindow = std::uint32_t{64} << 10;
// The buffer of the last fallback, when the kernel copies nothing.
constexpr std::uint32_t kCopyBuffer = std::uint32_t{256} << 10;

// Reads at least `need` and at most `want` bytes at `offset`; returns how
// many arrived. The file ending before `need` raises ENODATA.
std::uint32_t readAt(const ArchiveImage& image, std::uint8_t* to, std::uint32_t need,
                     std::uint32_t want, std::uint32_t offset) {
  std::size_t received = 0;
  if (const int error = readAllAt(image.file(), to, want, std::int64_t{offset}, received);
      error != 0) {
    throw FileException(image.path(), error);
  }
  if (received < need) {
    throw FileException(image.path(), ENODATA);
  }
  return static_cast<std::uint32_t>(received);
}

// True when the `size` bytes at `offset` lie inside the `length` bytes
// held from `heldOffset` on; written so that nothing can wrap.
bool holds(std::uint32_t heldOffset, std::uint32_t length, std::uint32_t offset,
           std::uint32_t size) noexcept {
  return offset >= heldOffset && size <= length && offset - heldOffset <= length - size;
}

void writeOut(int out, const std::uint8_t* data, std::uint32_t size) {
  if (const int error = writeAll(out, data, size); error != 0) {
    throw WriteException(error);
  }
}

// Copies inside the kernel where the two files allow it, through memory
// where they do not, raising as EntryData::copyTo does.
void copyWithCopier(KernelCopier& copier, const ArchiveImage& image, int out, std::uint32_t offset,
                    std::uint32_t size) {
  const CopyResult result = copier.copy(image.file(), offset, out, size);
  if (result.writeError != 0) {
    throw WriteException(result.writeError);
  }
  if (result.readError != 0) {
    throw FileException(image.path(), result.readError);
  }
  if (result.ended) {
    // The archive ended before the entry did: it shrank.
    throw FileException(image.path(), ENODATA);
  }
}

} // namespace

EntryData::EntryData(const ArchiveImage& image) noexcept
    : length_(image.length()), copier_({}, sizeOr(readingSizes().copyBuffer, kCopyBuffer)) {
  if (image.wholeInMemory()) {
    memory_ = image.bytes();
  } else {
    image_ = &image;
  }
}

EntryData::EntryData(const ArchiveImage& image, std::uint32_t window) noexcept : EntryData(image) {
  windowLimit_ = window;
}

bool EntryData::isArchiveFile(const FileIdentity& file) const noexcept {
  return image_ != nullptr && image_->isFile(file);
}

void EntryData::retainFrom(std::uint16_t index) {
  // Once the file has been overwritten it no longer holds the data: what
  // the first call took covers every later entry.
  if (retaining_ || image_ == nullptr) {
    return;
  }
  retaining_ = true;
  // The span from the first to the last byte of data that the entries from
  // `index` on may still need. Records past the held bytes are never
  // reached: the listing fails at the first of them.
  const ByteView held = image_->bytes();
  const std::uint16_t count = entryCount(held);
  std::uint32_t from = length_;
  std::uint32_t to = 0;
  for (std::uint32_t i = index; i < count; ++i) {
    if (!holdsRecord(held, static_cast<std::uint16_t>(i))) {
      break;
    }
    const DirectoryEntry entry = readEntry(held, static_cast<std::uint16_t>(i));
    if (entry.size == 0 || entry.offset >= length_) {
      continue;
    }
    from = std::min(from, entry.offset);
    to = std::max(to, entry.offset + std::min(entry.size, length_ - entry.offset));
  }
  if (from >= to) {
    return;
  }
  MemoryBlock block = MemoryBlock::allocate(to - from);
  readAt(*image_, block.data(), to - from, to - from, from);
  retained_ = std::move(block);
  retainedOffset_ = from;
  retainedLength_ = to - from;
}

void EntryData::copyTo(int out, std::uint32_t offset, std::uint32_t size) {
  if (image_ == nullptr) {
    writeOut(out, memory_.data() + offset, size);
    return;
  }
  if (holds(retainedOffset_, retainedLength_, offset, size)) {
    writeOut(out, retained_.data() + (offset - retainedOffset_), size);
    return;
  }
  const test::ReadingSizes& chosen = readingSizes();
  // Never less than the entry: a window smaller than the largest entry it
  // serves would not hold it.
  const std::uint32_t windowSize =
      std::max(std::min(windowLimit_, sizeOr(chosen.window, kWindow)), size);
  if (size > sizeOr(chosen.windowEntry, kWindowEntry)) {
    copyWithCopier(copier_, *image_, out, offset, size);
    return;
  }
  if (!holds(windowOffset_, windowLength_, offset, size)) {
    if (window_.size() < windowSize) {
      window_ = MemoryBlock::allocate(windowSize);
    }
    // Data laid out in order fills whole windows; for data spread over the
    // archive a window of one entry's worth reads no more than it needs.
    const std::uint32_t reach =
        windowUses_ > 1 ? windowSize : std::max(size, sizeOr(chosen.firstWindow, kFirstWindow));
    const std::uint32_t want = std::min(reach, length_ - offset);
    windowLength_ = 0;
    windowLength_ = readAt(*image_, window_.data(), size, want, offset);
    windowOffset_ = offset;
    windowUses_ = 0;
  }
  ++windowUses_;
  writeOut(out, window_.data() + (offset - windowOffset_), size);
}

void copyEntryBytes(const ArchiveImage& image, int out, std::uint32_t offset, std::uint32_t size) {
  if (image.wholeInMemory()) {
    writeOut(out, image.bytes().data() + offset, size);
    return;
  }
  KernelCopier copier({}, sizeOr(readingSizes().copyBuffer, kCopyBuffer));
  copyWithCopier(copier, image, out, offset, size);
}

} // namespace sorvel
