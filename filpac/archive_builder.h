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
  void addFile(std::string name, std::string path, int directoryFd, sorvel::UniqueFd fd,
               const FileStamp& stamp);
  // Adds an entry whose data is `bytes`; `subject` names it in messages.
  void addBytes(std::string name, std::string subject, std::vector<std::uint8_t> bytes);
  // Writes `size` bytes of an entry's data to the archive's descriptor at
  // its position (the data of an entry of another archive, copied in the
  // kernel), or fails.
  using DataWriter = std::function<void(int outFd)>;
  // Adds an entry of `size` bytes whose data `write` writes, as it is
  // (held to no rule here: an editor holds its entries to the rules);
  // `subject` names it in messages.
  void addWritten(std::string name, std::string subject, std::uint64_t size, DataWriter write);

  std::size_t count() const noexcept { return entries_.size(); }
  // The archive's length (saturated).
  std::uint64_t length() const noexcept;

  // Writes the archive to `outFd`; `archivePath` names it in messages.
  void writeTo(int outFd, std::string_view archivePath, bool startWriteback);

private:
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    std::string path;     // a file's path, or what names the bytes
    int directoryFd = -1; // where `path` is opened again
    sorvel::UniqueFd fd;  // a file kept open, or not valid
    FileStamp stamp;      // a file as found
    // The data of an entry that is not a file, held apart: an archive of
    // many files holds one record of this kind each.
    struct Produced {
      std::vector<std::uint8_t> bytes;
      DataWriter write; // set for an entry whose data it writes
    };
    std::unique_ptr<Produced> produced;
    bool fromFile = false;
  };

  void remember(const Entry& entry) noexcept;
  void copyEntry(DataCopier& copier, Entry& entry, int outFd);

  std::deque<Entry> entries_; // a deque: the names stay where they are
  // Name -> entry, for the first `indexed_` entries.
  mutable std::unordered_map<std::string_view, std::size_t> names_;
  mutable std::size_t indexed_ = 0;
  std::uint64_t dataBytes_ = 0;
};

} // namespace filpac
