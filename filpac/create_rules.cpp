/*
 * Judges a set of inputs before an archive is made from them, and encodes the directory for a set
 * that passed. checkInputs wraps its span in an adapter for the template checkInputSet, which
 * calls checkOne for each input and checkSet once at the end. Both append to one shared list, so a
 * run can report several problems together. encodeDirectory repeats none of these checks.
 */
#include "filpac/create_rules.h"

#include "archive/archive_encoding.h"
#include "archive/archive_layout.h"
#include "filpac/name_quoting.h"

#include <algorithm>

namespace filpac {
namespace detail {

void checkOne(std::string_view path, std::string_view name, std::string_view unusable,
              std::uint64_t size, std::string_view firstPath, bool first,
              std::vector<Refusal>& refusals) {
  const auto refuse = [&](std::string reason) {
    refusals.push_back({std::string(path), std::move(reason)});
  };
  // An unreadable input gets this reason alone; its name and size are not judged.
  if (!unusable.empty()) {
    refuse(std::string(unusable));
    return;
  }
  for (std::string& reason : sorvel::nameRefusals(name)) {
    refuse(std::move(reason));
  }
  if (name.size() <= sorvel::record::kNameSize) {
    if (auto problem = sorvel::layoutProblem(name, size)) {
      refuse(std::move(*problem));
    }
  }
  if (!first) {
    // firstPath means something only when first is false. Giving a/x twice yields the first text;
    // a/x followed by b/x yields the second, naming a/x.
    refuse(firstPath == path ? std::string("is given more than once")
                             : "its name is also the name of " + quoteName(firstPath));
  }
}

void checkSet(std::string_view archive, std::size_t count, std::uint64_t dataBytes,
              std::vector<Refusal>& refusals) {
  if (count > kMaxFiles) {
    refusals.push_back({std::string(archive), sorvel::tooManyEntries(count)});
  }
  const std::uint64_t total = sorvel::archiveLength(count, dataBytes);
  if (total > kMaxArchiveSize) {
    refusals.push_back({std::string(archive), sorvel::tooLong(total)});
  }
}

} // namespace detail

std::uint64_t archiveSize(std::span<const InputFile> inputs) noexcept {
  std::uint64_t data = 0;
  for (const InputFile& input : inputs) {
    // Comparing with the room left cannot itself overflow. With data at UINT64_MAX - 5, a size of
    // 10 exceeds 5, so the sum stays at the maximum instead of wrapping to a small total.
    data = input.size > UINT64_MAX - data ? UINT64_MAX : data + input.size;
  }
  return sorvel::archiveLength(inputs.size(), data);
}

std::vector<Refusal> checkInputs(std::string_view archive, std::span<const InputFile> inputs) {
  struct Adapter {
    std::span<const InputFile> inputs;
    std::size_t count() const noexcept { return inputs.size(); }
    std::string_view path(std::size_t i) const noexcept { return inputs[i].path; }
    std::string_view name(std::size_t i) const noexcept { return inputs[i].name; }
    std::string_view unusableReason(std::size_t i) const noexcept { return inputs[i].unusable; }
    std::uint64_t size(std::size_t i) const noexcept { return inputs[i].size; }
  };
  return checkInputSet(archive, Adapter{inputs});
}

std::vector<std::uint8_t> encodeDirectory(std::span<const InputFile> inputs) {
  std::vector<sorvel::EntryLayout> layout;
  layout.reserve(inputs.size());
  for (const InputFile& input : inputs) {
    layout.push_back({input.name, input.size});
  }
  return sorvel::encodeDirectory(layout);
}

} // namespace filpac
