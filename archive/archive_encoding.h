// Encoding an archive's header and directory: the inverse of the decoders in
// archive_layout.h. The data of the entries follows the directory, in
// order, back to back, so that each record's offset is the sum of the sizes
// before it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sorvel {

// One entry as the directory records it: its name (at most 13 bytes) and
// the size of its data.
struct EntryLayout {
  std::string_view name;
  std::uint64_t size = 0;
};

// The header and the directory of an archive of `entries`. Only for entries
// that the writing rules (entry_rules.h) accept, one by one and as a set.
std::vector<std::uint8_t> encodeDirectory(std::span<const EntryLayout> entries);

// The same bytes a piece at a time, for a directory too large to hold
// twice: the header of an archive of `count` entries into `at` (zeroed,
// header::kSize bytes), and one record whose data begins at `offset` into
// `at` (zeroed, record::kSize bytes).
void encodeHeader(std::uint8_t* at, std::size_t count) noexcept;
void encodeRecord(std::uint8_t* at, const EntryLayout& entry, std::uint32_t offset) noexcept;

} // namespace sorvel
