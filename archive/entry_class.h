// What an entry is, given the length of the archive that holds it: the one
// place where the rules an unpacker applies to a directory record, and
// their order, are written down. Every tool that lists, checks, extracts or
// writes entries asks here; what a tool refuses beyond these (filpac's
// refusal of control characters) is its own step on top.
#pragma once

#include "archive/archive_layout.h"
#include "common/byte_view.h"

#include <cstdint>
#include <string_view>

namespace sorvel {

// True when the entry's data lies wholly inside an archive of `length`
// bytes. Data of no bytes is inside wherever its offset points, as nothing
// is read; otherwise the first byte must be in the file and the last too,
// judged without forming offset + size, which can pass 2^32.
constexpr bool dataInBounds(const DirectoryEntry& entry, std::uint32_t length) noexcept {
  return entry.size == 0 || (entry.offset < length && entry.size <= length - entry.offset);
}

// The classes of an entry, by the first rule it fails.
enum class EntryClass {
  kOk,
  kNotUtf8,      // its name (the bytes before the first NUL) is not valid UTF-8
  kNotPlainName, // its name is empty, "." or "..", or holds "/", "\" or ":"
  kDataOutside,  // its data does not lie wholly inside the archive
};

// The class of a name on its own, as a file name: not UTF-8, then not
// plain. Never kDataOutside.
EntryClass classifyName(std::string_view name) noexcept;

// The class of `entry` in an archive of `length` bytes, in the order an
// unpacker meets the rules: every name is printed, so first its UTF-8; an
// entry of no bytes is never written, so for it that is all; one with data
// is written under its name, so next that the name is plain, and last that
// its data lies inside the archive.
EntryClass classifyEntry(const DirectoryEntry& entry, std::uint32_t length) noexcept;

// Walks the directory records that `archive` holds, in order: the first
// `count` (the count its header gives), up to the first one the archive is
// too short for. `archive` is the whole archive from its first byte; its
// header is not looked at.
//
//   for (RecordCursor records(archive, count); records.next();) {
//     use(records.index(), records.entry());
//   }
class RecordCursor {
public:
  RecordCursor(ByteView archive, std::uint16_t count) noexcept : archive_(archive), count_(count) {}

  // Moves to the next record; false when the directory is done or the
  // archive ends before the next record (see truncated()).
  bool next();

  // The record moved to last; only after next() returned true.
  std::uint16_t index() const noexcept { return static_cast<std::uint16_t>(next_ - 1); }
  const DirectoryEntry& entry() const noexcept { return entry_; }

  // True once next() stopped at a record the archive does not hold.
  bool truncated() const noexcept { return truncated_; }

private:
  ByteView archive_;
  std::uint32_t count_;
  std::uint32_t next_ = 0;
  bool truncated_ = false;
  DirectoryEntry entry_;
};

} // namespace sorvel
