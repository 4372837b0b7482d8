// The findings of filpac check, found on the bytes of an archive: the
// library's checking (lib/checking.cpp) reports them, and filpac check
// renders what the library found.
#include "filpac/archive_check.h"

#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/case_folding.h"
#include "filpac/archive_source.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace filpac {
namespace {

using Severity = Finding::Severity;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string entryLabel(std::uint32_t index, const std::string& name) {
  std::string label = "entry " + std::to_string(index);
  if (!name.empty()) {
    label += ' ';
    label += quoteName(name);
  }
  return label;
}

} // namespace

std::vector<Finding> checkArchive(sorvel::ByteView archive) {
  return checkArchive(archive, static_cast<std::uint32_t>(archive.size()));
}

std::vector<Finding> checkArchive(sorvel::ByteView archive, std::uint32_t length) {
  std::vector<Finding> findings;
  auto add = [&findings](Severity severity, std::optional<std::uint32_t> index,
                         std::string_view name, std::string message) {
    findings.push_back({severity, index, std::string(name), std::move(message)});
  };
  const DirectoryView directory = viewDirectory(archive);
  if (directory.state != DirectoryState::kComplete) {
    add(Severity::kError, std::nullopt, {}, directoryProblem(directory));
  }
  const std::uint64_t headerEnd = sorvel::directoryEnd(directory.count);

  // Entries with data, in bounds, for the overlap sweep.
  std::vector<std::uint32_t> placed;
  std::map<std::string, std::uint32_t> firstWithName;
  // The same, by the names case-folded: names that differ only in case
  // are one file on a case-insensitive file system (Windows').
  std::map<std::string, std::uint32_t> firstWithFoldedName;
  for (std::uint32_t i = 0; i < directory.entries.size(); ++i) {
    const sorvel::DirectoryEntry entry = directory.entries[i];
    const std::string name(directory.entries.name(i));
    // The rules of classifyEntry, each reported on its own rather than
    // only the first an entry fails: every name must be UTF-8; only an
    // entry with data is written by sorvel, so only its name must be plain
    // and its data inside the file. filpac extract writes every entry, so
    // a control character is worth a warning at any size.
    const sorvel::EntryClass nameClass = sorvel::classifyName(name);
    const bool utf8 = nameClass != sorvel::EntryClass::kNotUtf8;
    if (!utf8) {
      add(Severity::kError, i, name, "the name is not valid UTF-8");
    }
    // Judged only for a UTF-8 name.
    const bool plain = nameClass == sorvel::EntryClass::kOk;
    if (entry.size == 0) {
      if (utf8 && plain && sorvel::hasControlCharacter(name)) {
        add(Severity::kWarning, i, name, "the name holds control characters");
      }
      continue;
    }
    if (utf8 && !plain) {
      add(Severity::kError, i, name, "not a plain file name");
    } else if (utf8 && sorvel::hasControlCharacter(name)) {
      add(Severity::kWarning, i, name, "the name holds control characters");
    }
    // Byte 12 is both the last name byte and bits 16 to 23 of the size. A
    // name of 13 characters is meant so when that byte is a character of
    // it; a control byte there is a 12-character name whose size of 65536
    // or more spilled into the name.
    if (name.size() == sorvel::record::kNameSize) {
      const auto last = static_cast<unsigned char>(name.back());
      if (last < 0x20 || last == 0x7F) {
        add(Severity::kWarning, i, name,
            "the size is 65536 or more, so its byte 12 is read as a 13th name byte");
      }
    }
    if (!sorvel::dataInBounds(entry, length)) {
      add(Severity::kError, i, name,
          "the data (offset " + hex(entry.offset) + ", " + std::to_string(entry.size) +
              " bytes) lies outside the file of " + std::to_string(length) + " bytes");
      continue;
    }
    placed.push_back(i);
    if (entry.offset < headerEnd) {
      add(Severity::kWarning, i, name, "the data lies inside the header or the directory");
    }
    if (utf8 && plain) {
      const auto [first, inserted] = firstWithName.emplace(name, i);
      if (!inserted) {
        add(Severity::kWarning, i, name,
            "the same name as entry " + std::to_string(first->second) + "; the later one wins");
      } else if (const auto [firstFolded, insertedFolded] =
                     firstWithFoldedName.emplace(sorvel::foldCase(name), i);
                 !insertedFolded) {
        add(Severity::kWarning, i, name,
            "the same name as entry " + std::to_string(firstFolded->second) +
                " but for case; on a case-insensitive file system the later one wins");
      }
    }
  }

  // Sorted by offset, each entry is compared with the one reaching furthest
  // among those before it.
  std::stable_sort(placed.begin(), placed.end(), [&](std::uint32_t a, std::uint32_t b) {
    return directory.entries.dataOffset(a) < directory.entries.dataOffset(b);
  });
  std::optional<std::uint32_t> furthest;
  std::uint64_t furthestEnd = 0;
  for (const std::uint32_t i : placed) {
    const sorvel::DirectoryEntry entry = directory.entries[i];
    const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
    if (furthest && entry.offset < furthestEnd) {
      const std::uint32_t other = *furthest;
      const std::uint32_t earlier = std::min(i, other);
      const std::uint32_t later = std::max(i, other);
      add(Severity::kWarning, later, directory.entries.name(later),
          "the data overlaps that of " +
              entryLabel(earlier, std::string(directory.entries.name(earlier))));
    }
    if (!furthest || end > furthestEnd) {
      furthest = i;
      furthestEnd = end;
    }
  }
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.entry.value_or(0) + (a.entry ? 1 : 0) < b.entry.value_or(0) + (b.entry ? 1 : 0);
  });
  return findings;
}

} // namespace filpac
