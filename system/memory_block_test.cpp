#include "system/memory_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sorvel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(MemoryBlockTest, SizeWritableAndAlignmentAroundOneHugePage) {
#ifdef _WIN32
  // Every block starts on the allocation granularity (64 KiB); none is
  // placed for huge pages, which need a privilege there.
  constexpr std::uintptr_t page = std::uintptr_t{64} << 10;
  constexpr std::uintptr_t huge = page;
#else
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t huge = 2 * kMiB;
#endif
  struct Case {
    std::size_t size;
    std::uintptr_t alignment; // of the block's start
  };
  // From one huge page on, a block starts on a huge-page boundary; below,
  // on a page boundary.
  const Case cases[] = {{1, page},
                        {2 * kMiB - 1, page},
                        {2 * kMiB, huge},
                        {2 * kMiB + 1, huge},
                        {5 * kMiB + 123, huge}};
  for (const Case& c : cases) {
    MemoryBlock block = MemoryBlock::allocate(c.size);
    ASSERT_NE(block.data(), nullptr) << c.size;
    EXPECT_EQ(block.size(), c.size);
    EXPECT_EQ(block.bytes().size(), c.size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % c.alignment, 0u) << c.size;
    // Fresh pages are zero, and every byte up to the last can be written.
    EXPECT_EQ(block.data()[0], 0);
    EXPECT_EQ(block.data()[c.size - 1], 0);
    std::memset(block.data(), 0xA5, c.size);
    EXPECT_EQ(block.bytes()[0], 0xA5);
    EXPECT_EQ(block.bytes()[c.size - 1], 0xA5);

    // A move hands the same bytes over and leaves the source empty.
    std::uint8_t* const data = block.data();
    MemoryBlock moved = std::move(block);
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved.size(), c.size);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
  }
}

TEST(MemoryBlockTest, SizeZeroTakesNoMemory) {
  const MemoryBlock block = MemoryBlock::allocate(0);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_TRUE(block.bytes().empty());
}

TEST(MemoryBlockTest, ResizeKeepsTheBytes) {
  // From a small block across the huge-page size, as a pipe's image grows,
  // and back down.
  MemoryBlock block = MemoryBlock::allocate(64 << 10);
  std::memset(block.data(), 0x5A, block.size());
  for (const std::size_t size :
       {std::size_t{128} << 10, 4 * kMiB, 9 * kMiB + 1, std::size_t{100}}) {
    const std::size_t kept = std::min(size, block.size());
    block.resize(size);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(block.size(), size);
    std::size_t same = 0;
    while (same < kept && block.data()[same] == 0x5A) {
      ++same;
    }
    EXPECT_EQ(same, kept) << size;
    std::memset(block.data(), 0x5A, size);
  }
  block.resize(0);
  EXPECT_EQ(block.data(), nullptr);
}

} // namespace
} // namespace sorvel
