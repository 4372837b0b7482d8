// Many short texts kept for as long as a command runs, each as a C string
// whose address never changes: the names of a -T list and the files found
// in directory operands, handed to the library as paths. They are packed
// into large blocks, so that a name of a few bytes costs those bytes and
// its NUL, not a string object each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace filpac {

class PathStore {
public:
  // A copy of `text`, NUL-terminated, kept until the store goes.
  const char* add(std::string_view text) {
    const std::size_t needed = text.size() + 1;
    char* at = nullptr;
    if (needed > kBlockSize / 4) {
      // A long text takes a block of its own, before the one being filled.
      auto block = std::make_unique_for_overwrite<char[]>(needed);
      at = block.get();
      blocks_.insert(blocks_.empty() ? blocks_.end() : std::prev(blocks_.end()), std::move(block));
    } else {
      if (needed > kBlockSize - used_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        used_ = 0;
      }
      at = blocks_.back().get() + used_;
      used_ += needed;
    }
    std::copy(text.begin(), text.end(), at);
    at[text.size()] = '\0';
    return at;
  }

private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize; // in the last block: none is being filled yet
};

} // namespace filpac
