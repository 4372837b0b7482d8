// The rules an archive being written is held to, so that every reader takes
// it and extracts each entry under its name: per entry, a name that readers
// extract and a name and size that one record can hold together; for the
// whole archive, at most 65535 entries and a length below 4 GiB. Each rule
// gives its reason as a text, the same for every writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// The most entries a directory holds: its count is 16 bits.
inline constexpr std::size_t kMaxEntries = 65535;
// The largest archive a reader takes: lengths and offsets are 32 bits.
inline constexpr std::uint64_t kMaxArchiveLength = 0xFFFF'FFFFu;

// Why readers would refuse `name`, in this order: not valid UTF-8; not a
// plain file name; a control character; longer than 13 bytes. Empty when
// they take it.
std::vector<std::string> nameRefusals(std::string_view name);

// Why a name of `name.size()` bytes (at most 13) cannot stand in a record
// with `size`, or nothing when it can: record byte 12 is both the last name
// byte and bits 16 to 23 of the size.
std::optional<std::string> layoutProblem(std::string_view name, std::uint64_t size);

// The length of an archive of `entries` entries holding `dataBytes` of
// data (saturated, never wrapped).
std::uint64_t archiveLength(std::uint64_t entries, std::uint64_t dataBytes) noexcept;

// The reason given for `entries` entries when that is more than 65535.
std::string tooManyEntries(std::uint64_t entries);
// The reason given for an archive of `length` bytes, 4 GiB or more.
std::string tooLong(std::uint64_t length);

} // namespace sorvel
