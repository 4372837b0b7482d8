#include "system/memory_block.h"

#include "common/errors.h"
#include "system/windows/win32.h"

#include <algorithm>
#include <cstring>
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
    ::VirtualFree(data_, 0, MEM_RELEASE);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

// Pages of the system's own, zero until written and returned whole when
// released, as on Linux; a failure is a null pointer, never an abort.
MemoryBlock MemoryBlock::allocate(std::size_t size) {
  if (size == 0) {
    return MemoryBlock();
  }
  void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    throw OutOfMemoryException();
  }
  return MemoryBlock(static_cast<std::uint8_t*>(p), size, size);
}

// Windows cannot move a mapping: a block that grows is copied into a new
// one. Only a stream read whole grows, by doubling, so each byte is copied
// about once.
void MemoryBlock::resize(std::size_t size) {
  if (mapped_ == 0 || size == 0) {
    *this = allocate(size);
    return;
  }
  MemoryBlock grown = allocate(size);
  std::memcpy(grown.data_, data_, std::min(size, size_));
  *this = std::move(grown);
}

} // namespace sorvel
