// The inputs of filpac create and the rules a set of them is held to before
// anything is written (the per-entry and whole-archive rules themselves are
// the format's: archive/entry_rules.h).
#pragma once

#include "filpac/file_name.h"

#include "archive/entry_rules.h"
#include "system/file_access.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {

// One FILE as it was found when it was checked. The texts are views into
// the invocation, which outlives every InputFile.
struct InputFile {
  std::string_view path;     // as given
  std::string_view name;     // its name in the archive: the last path component
  std::string_view unusable; // why it cannot be read at all; empty when it can
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Its modification and change times as checked: a FILE whose size, data
  // or status differs at the end of its copy changed while it was read.
  sorvel::FileTime modified;
  sorvel::FileTime changed;
};

// Why one input (a FILE, or the archive itself) is refused; reported as
// "filpac: SUBJECT: REASON", the subject quoted as names are.
struct Refusal {
  std::string subject;
  std::string reason;
};

// The most files a directory holds: its count is 16 bits.
inline constexpr std::size_t kMaxFiles = sorvel::kMaxEntries;
// The largest archive a reader takes: lengths and offsets are 32 bits.
inline constexpr std::uint64_t kMaxArchiveSize = sorvel::kMaxArchiveLength;

// Holds the inputs to every rule of the format. Per FILE, in argument order:
// it can be read; its name is one that readers extract (valid UTF-8, plain,
// no control characters), at most 13 bytes, and one the record can hold
// with that file's size (record byte 12 is both the last name byte and bits
// 16 to 23 of the size); no earlier FILE has the same name. Then for the
// whole set, with `archive` as the subject: at most 65535 files, and the
// archive below 4 GiB. No refusal: the inputs make a valid archive.
std::vector<Refusal> checkInputs(std::string_view archive, std::span<const InputFile> inputs);

// The same over inputs kept in another form: `inputs` tells count(), and
// path(i), name(i), unusableReason(i) and size(i) of each, as InputFile's fields.
template <typename Inputs>
std::vector<Refusal> checkInputSet(std::string_view archive, const Inputs& inputs);

// The size of the archive the inputs make: header, directory and data
// (saturated, never wrapped).
std::uint64_t archiveSize(std::span<const InputFile> inputs) noexcept;

// The header and the directory of the archive the inputs make, each file's
// data following the directory in order. Only for inputs in which
// checkInputs found nothing wrong.
std::vector<std::uint8_t> encodeDirectory(std::span<const InputFile> inputs);

namespace detail {
// Each input whose name an earlier input has (a usable one: a FILE that
// cannot be read takes no name), with the index of the first of them, in
// the order of the inputs. Sorting indexes keeps the memory at a few bytes
// a file, and only duplicates take more.
struct Duplicate {
  std::uint32_t index;
  std::uint32_t first;
};
template <typename Usable, typename Name>
std::vector<Duplicate> duplicateNames(std::size_t count, const Usable& usable, const Name& name) {
  std::vector<std::uint32_t> order;
  order.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (usable(i)) {
      order.push_back(i);
    }
  }
  // By name, then by index: the first of each name leads its group.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view nameA = name(a);
    const std::string_view nameB = name(b);
    return nameA != nameB ? nameA < nameB : a < b;
  });
  std::vector<Duplicate> duplicates;
  for (std::size_t i = 1, lead = 0; i < order.size(); ++i) {
    if (name(order[i]) == name(order[lead])) {
      duplicates.push_back({order[i], order[lead]});
    } else {
      lead = i;
    }
  }
  std::sort(duplicates.begin(), duplicates.end(),
            [](const Duplicate& a, const Duplicate& b) { return a.index < b.index; });
  return duplicates;
}
void checkOne(std::string_view path, std::string_view name, std::string_view unusable,
              std::uint64_t size, std::string_view firstPath, bool first,
              std::vector<Refusal>& refusals);
void checkSet(std::string_view archive, std::size_t count, std::uint64_t dataBytes,
              std::vector<Refusal>& refusals);
} // namespace detail

template <typename Inputs>
std::vector<Refusal> checkInputSet(std::string_view archive, const Inputs& inputs) {
  std::vector<Refusal> refusals;
  const std::size_t count = inputs.count();
  const std::vector<detail::Duplicate> duplicates = detail::duplicateNames(
      count, [&](std::size_t i) { return inputs.unusableReason(i).empty(); },
      [&](std::size_t i) { return inputs.name(i); });
  auto duplicate = duplicates.begin();
  std::uint64_t data = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t size = inputs.size(i);
    data = size > UINT64_MAX - data ? UINT64_MAX : data + size;
    const bool first = duplicate == duplicates.end() || duplicate->index != i;
    detail::checkOne(inputs.path(i), inputs.name(i), inputs.unusableReason(i), size,
                     first ? std::string_view() : inputs.path(duplicate->first), first, refusals);
    if (!first) {
      ++duplicate;
    }
  }
  detail::checkSet(archive, count, data, refusals);
  return refusals;
}

} // namespace filpac
