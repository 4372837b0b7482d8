// Sole owner of one block of memory of an exact byte size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvel {

class MemoryBlock {
public:
  MemoryBlock() noexcept = default;
  MemoryBlock(MemoryBlock&& other) noexcept;
  MemoryBlock& operator=(MemoryBlock&& other) noexcept;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock();

  // Obtains `size` bytes in one piece; raises OutOfMemoryException when the
  // system cannot provide them. A size of zero takes no memory at all.
  static MemoryBlock allocate(std::size_t size);

  // Makes the block `size` bytes long, keeping its bytes up to the smaller
  // of the two sizes. On Linux the mapping is moved by the system where it
  // cannot grow in place, so the bytes are never copied (Windows cannot
  // move a mapping: there they are copied into a new block); raises
  // OutOfMemoryException when the system cannot provide the size (the
  // block is then unchanged).
  void resize(std::size_t size);

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
  MemoryBlock(std::uint8_t* data, std::size_t size, std::size_t mapped) noexcept
      : data_(data), size_(size), mapped_(mapped) {}
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0; // bytes of the mapping behind data_, 0 for none
};

} // namespace sorvel
