#include "system/memory_block.h"

#include "common/errors.h"

#include <cstdint>
#include <sys/mman.h>
#include <utility>

namespace sorvel {

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

MemoryBlock::~MemoryBlock() {
  release();
}

void MemoryBlock::release() noexcept {
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

namespace {

// Blocks of at least one huge page are placed on a huge-page boundary and
// marked for transparent huge pages: filling a fresh block by read() then
// costs one fault per 2 MiB instead of one per 4 KiB, which for a large
// archive is most of the cost of reading it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* mapAnonymous(std::size_t size) noexcept {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

} // namespace

void MemoryBlock::resize(std::size_t size) {
  if (mapped_ == 0 || size == 0) {
    *this = allocate(size);
    return;
  }
  void* p = ::mremap(data_, mapped_, size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    throw OutOfMemoryException();
  }
  data_ = static_cast<std::uint8_t*>(p);
  size_ = size;
  mapped_ = size;
}

MemoryBlock MemoryBlock::allocate(std::size_t size) {
  if (size == 0) {
    return MemoryBlock();
  }
  // An anonymous private mapping: its pages are zero until written, it goes
  // back to the system whole when released, and a failure is plain ENOMEM
  // rather than an abort deep inside an allocator.
  if (size < kHugePage || size > SIZE_MAX - kHugePage) {
    void* p = mapAnonymous(size);
    if (p == nullptr) {
      throw OutOfMemoryException();
    }
    return MemoryBlock(static_cast<std::uint8_t*>(p), size, size);
  }
  // Map one huge page more than needed, then give back the unaligned head
  // and the tail, so that exactly one aligned mapping remains.
  const std::size_t mapped = (size + kHugePage - 1) & ~(kHugePage - 1);
  auto* raw = static_cast<std::uint8_t*>(mapAnonymous(mapped + kHugePage));
  if (raw == nullptr) {
    throw OutOfMemoryException();
  }
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t head = ((address + kHugePage - 1) & ~(kHugePage - 1)) - address;
  std::uint8_t* aligned = raw + head;
  if (head != 0) {
    ::munmap(raw, head);
  }
  if (const std::size_t tail = kHugePage - head; tail != 0) {
    ::munmap(aligned + mapped, tail);
  }
  // Only a hint: without transparent huge pages the block still works.
  (void)::madvise(aligned, mapped, MADV_HUGEPAGE);
  return MemoryBlock(aligned, size, mapped);
}

} // namespace sorvel
