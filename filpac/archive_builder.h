// An archive being put together from files, descriptors and memory, and
// written: the engine of filpac create and of the library's writer. Each
// entry is held to the format's rules as it is added (refusalFor), and the
// archive is written as header and directory in one piece, then each
// entry's data in the order added, back to back.
#pragma once

#include "filpac/data_copier.h"
#include "system/unique_fd.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace filpac {

// A file found at a path: a regular file (or one that symbolic links lead
// to) that can be opened for reading. It is opened only after its type is
// known, so that no device or FIFO is ever opened.
struct FoundFile {
  std::string_view unusable;  // why it cannot be used, empty when it can
  int errorCode = 0;          // the system's error behind `unusable`, or 0
  sorvel::UniqueFd fd;        // open when asked for and found usable
  sorvel::FileVersion status; // valid when it is a regular file
};

// Finds the file at `path` in `directoryFd`. With `open`, opens it too and
// checks that what was opened is what was found; without, the right to read
// stands for the opening.
FoundFile findFile(int directoryFd, const char* path, bool open);

inline constexpr std::string_view kNotRegular = "not a regular file";
inline constexpr std::string_view kReplaced = "changed while it was checked";

class ArchiveBuilder {
public:
  // Why an entry is refused.
  enum class Problem { kBadName, kDuplicate, kLayout, kTooMany, kTooLarge };
  struct EntryRefusal {
    Problem problem;
    std::string message; // "SUBJECT: REASON", the subject quoted
  };

  // The first reason to refuse one more entry named `name` with `size`
  // bytes of data, `subject` naming it in the message; nothing when it is
  // taken.
  std::optional<EntryRefusal> refusalFor(std::string_view subject, std::string_view name,
                                         std::uint64_t size) const;

  // Adds an entry (checked by refusalFor, or as part of a set) whose data
  // is the file `path` in `directoryFd`, as stamped; it is read from `fd`,
  // or opened again when `fd` is not valid. `path` names it in messages.
  // A `name` that is the end of `path` is kept as part of it.
  void addFile(std::string_view name, std::string_view path, int directoryFd, sorvel::UniqueFd fd,
               const FileStamp& stamp);
  // Adds an entry whose data is `bytes`; `subject` names it in messages.
  void addBytes(std::string_view name, std::string_view subject, std::vector<std::uint8_t> bytes);
  // Writes `size` bytes of an entry's data to the archive's descriptor at
  // its position (the data of an entry of another archive, copied in the
  // kernel), or fails.
  using DataWriter = std::function<void(int outFd)>;
  // Adds an entry of `size` bytes whose data `write` writes, as it is
  // (held to no rule here: an editor holds its entries to the rules);
  // `subject` names it in messages.
  void addWritten(std::string_view name, std::string_view subject, std::uint64_t size,
                  DataWriter write);

  std::size_t count() const noexcept { return entries_.size(); }
  // Entry `index` as added: its name, its path (or subject), its size, and
  // for a file the device and inode it was found at.
  std::string_view nameOf(std::size_t index) const noexcept;
  std::string_view pathOf(std::size_t index) const noexcept;
  std::uint64_t sizeOf(std::size_t index) const noexcept { return entries_[index].size; }
  bool isFileAt(std::size_t index, std::uint64_t device, std::uint64_t inode) const noexcept;
  // Room for `entries` more entries whose names and paths take `textBytes`.
  void reserveText(std::size_t textBytes) { text_.reserve(text_.size() + textBytes); }
  // The archive's length (saturated).
  std::uint64_t length() const noexcept;

  // Writes the archive to `outFd`; `archivePath` names it in messages.
  void writeTo(int outFd, std::string_view archivePath, bool startWriteback);

private:
  // One entry. An archive may hold 65535 files, so a record is kept small:
  // its texts are offsets into one buffer, and what most entries share (the
  // device, the directory) is kept once for a run of entries that share it.
  struct Entry {
    std::uint32_t path = 0;       // offset in text_ of the path (NUL-ended)
    std::uint32_t name = 0;       // offset in text_ of the name
    std::uint32_t nameLength = 0; // its length
    sorvel::UniqueFd fd;          // a file kept open, or not valid
    // A file's modification and change times as found; kBytes or kWritten
    // in `modifiedNanos` marks an entry that is not a file, whose `inode`
    // then is its index in bytes_ or writers_.
    std::uint32_t modifiedNanos = 0;
    std::uint32_t changedNanos = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t changedSeconds = 0;
  };
  // Never a count of nanoseconds.
  static constexpr std::uint32_t kBytes = UINT32_MAX;
  static constexpr std::uint32_t kWritten = UINT32_MAX - 1;
  // A value shared by the entries from `first` on, up to the next run's.
  template <typename Value> struct Run {
    std::size_t first;
    Value value;
  };

  Entry& addEntry(std::string_view name, std::string_view path, std::uint64_t size);
  std::uint32_t addText(std::string_view text);
  template <typename Value>
  static void extendRuns(std::vector<Run<Value>>& runs, std::size_t index, Value value);
  template <typename Value>
  static Value runValue(const std::vector<Run<Value>>& runs, std::size_t index) noexcept;
  FileStamp stampOf(std::size_t index) const noexcept;
  void copyEntry(DataCopier& copier, std::size_t index, int outFd);
  void writeDirectory(int outFd, std::string_view archivePath) const;

  std::deque<Entry> entries_; // a deque: no copy of them all as it grows
  std::string text_;          // the names and paths
  // The data of the entries that are not files, apart: an edited archive
  // keeps most of its entries by a writer each.
  std::deque<std::vector<std::uint8_t>> bytes_;
  std::deque<DataWriter> writers_;
  std::vector<Run<std::uint64_t>> devices_;
  std::vector<Run<int>> directories_;
  // Name -> entry, for the first `indexed_` entries; the names are views
  // into text_, made again when text_ has moved.
  mutable std::unordered_map<std::string_view, std::size_t> names_;
  mutable std::size_t indexed_ = 0;
  mutable const char* indexedText_ = nullptr;
  std::uint64_t dataBytes_ = 0;
};

} // namespace filpac
