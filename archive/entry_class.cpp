/*
 * Sorts names and records by the first rule they fail, and steps through a directory without
 * reading past the archive. Both classifiers check UTF-8 before plainness; the entry one also
 * weighs size and data range.
 */
#include "archive/entry_class.h"

#include "archive/entry_name.h"
#include "archive/windows_names.h"
#include "common/utf8.h"

namespace sorvel {
namespace {

// A plain file name here: on Windows also none that the system would turn
// into a device, shorten or refuse.
bool isPlainHere(std::string_view name) noexcept {
  return isPlainFileName(name) &&
         (!kRefuseWindowsNames || windowsNameProblem(name) == WindowsNameProblem::kNone);
}

} // namespace

EntryClass classifyName(std::string_view name) noexcept {
  if (!isValidUtf8(asBytes(name))) {
    return EntryClass::kNotUtf8;
  }
  if (!isPlainHere(name)) {
    return EntryClass::kNotPlainName;
  }
  return EntryClass::kOk;
}

EntryClass classifyEntry(const DirectoryEntry& entry, std::uint32_t length) noexcept {
  const std::string_view name = entryFileName(entry);
  if (!isValidUtf8(asBytes(name))) {
    return EntryClass::kNotUtf8;
  }
  // This exit must stay ahead of the plain-name test: "../x" of size 0 is kOk, while size 1 gives
  // kNotPlainName.
  if (entry.size == 0) {
    return EntryClass::kOk;
  }
  if (!isPlainHere(name)) {
    return EntryClass::kNotPlainName;
  }
  return dataInBounds(entry, length) ? EntryClass::kOk : EntryClass::kDataOutside;
}

bool RecordCursor::next() {
  if (next_ >= count_ || truncated_) {
    return false;
  }
  // The cast loses nothing: next_ is below count_, so at most 65534.
  const auto index = static_cast<std::uint16_t>(next_);
  if (!holdsRecord(archive_, index)) {
    // Stays set, so later calls return false at once; index() and entry() keep the last record
    // read.
    truncated_ = true;
    return false;
  }
  entry_ = readEntry(archive_, index);
  ++next_;
  return true;
}

} // namespace sorvel
