#include "filpac/create_rules.h"

#include "archive/archive_encoding.h"
#include "archive/archive_layout.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <numeric>

namespace filpac {
namespace {

// For each input, the index of the first input with the same name (itself
// when it is the first). Sorting indexes keeps the memory at a few bytes
// a file.
std::vector<std::uint32_t> firstOfEachName(std::span<const InputFile> inputs) {
  std::vector<std::uint32_t> first(inputs.size());
  std::iota(first.begin(), first.end(), 0u);
  // A FILE that cannot be read takes no name.
  std::vector<std::uint32_t> order;
  order.reserve(inputs.size());
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].unusable.empty()) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inputs[a].name < inputs[b].name;
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool sameAsPrevious = i > 0 && inputs[order[i]].name == inputs[order[i - 1]].name;
    first[order[i]] = sameAsPrevious ? first[order[i - 1]] : order[i];
  }
  return first;
}

} // namespace

std::uint64_t archiveSize(std::span<const InputFile> inputs) noexcept {
  std::uint64_t data = 0;
  for (const InputFile& input : inputs) {
    data = input.size > UINT64_MAX - data ? UINT64_MAX : data + input.size;
  }
  return sorvel::archiveLength(inputs.size(), data);
}

std::vector<Refusal> checkInputs(std::string_view archive, std::span<const InputFile> inputs) {
  std::vector<Refusal> refusals;
  const std::vector<std::uint32_t> first = firstOfEachName(inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const InputFile& input = inputs[i];
    const auto refuse = [&](std::string reason) {
      refusals.push_back({std::string(input.path), std::move(reason)});
    };
    if (!input.unusable.empty()) {
      refuse(std::string(input.unusable));
      continue;
    }
    for (std::string& reason : sorvel::nameRefusals(input.name)) {
      refuse(std::move(reason));
    }
    if (input.name.size() <= sorvel::record::kNameSize) {
      if (auto problem = sorvel::layoutProblem(input.name, input.size)) {
        refuse(std::move(*problem));
      }
    }
    if (first[i] != i) {
      refuse(inputs[first[i]].path == input.path
                 ? std::string("is given more than once")
                 : "its name is also the name of " + quoteName(inputs[first[i]].path));
    }
  }
  if (inputs.size() > kMaxFiles) {
    refusals.push_back({std::string(archive), sorvel::tooManyEntries(inputs.size())});
  }
  const std::uint64_t total = archiveSize(inputs);
  if (total > kMaxArchiveSize) {
    refusals.push_back({std::string(archive), sorvel::tooLong(total)});
  }
  return refusals;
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
