#include "common/memory_block.h"

#include "common/errors.h"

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

MemoryBlock::~MemoryBlock() { release(); }

void MemoryBlock::release() noexcept {
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

MemoryBlock MemoryBlock::allocate(std::size_t size) {
  if (size == 0) {
    return MemoryBlock();
  }
  // An anonymous private mapping: its pages are zero until written, it goes
  // back to the system whole when released, and a failure is plain ENOMEM
  // rather than an abort deep inside an allocator.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    throw OutOfMemoryException();
  }
  return MemoryBlock(static_cast<std::uint8_t*>(p), size, size);
}

} // namespace sorvel
