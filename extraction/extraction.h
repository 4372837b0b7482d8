// Extraction: the chosen entries of an archive written as files into one
// directory, safely whatever the archive holds. The one implementation
// behind the library's filpac_extract and the filpac extract command; each
// caller only chooses the entries, gives the way to their data and the
// target directory, and turns the outcomes into its own messages.
//
// The rules, in the order they apply:
// - a name that is not valid UTF-8, not a plain file name or holds control
//   characters is refused, and so is an entry whose data lies outside the
//   archive;
// - of the remaining entries with one name, the later is written and the
//   earlier are superseded;
// - a file is created under its name exclusively (never through a link,
//   never over anything) and written there, entered in the interrupt
//   registry until it is complete (filpac/interrupts.h): a file whose write
//   fails is removed, and so is one in work when SIGINT, SIGTERM or SIGHUP
//   ends the run; only where something stands at the name under overwrite
//   is the file written to a temporary in the target directory
//   (filpac/file_placement) that then takes the name by a rename over what
//   stands there (never over a directory); so nothing is written through a
//   link or into a FIFO or device, and no half-written file stays under a
//   name;
// - large entries of an archive read from its file are filled ahead by
//   worker threads into unnamed files in the target directory
//   (unpack/staged_writer), each named when its turn comes, by the same
//   rules; the rest are written from a window of the archive or copied in
//   the kernel (unpack/entry_data), as sorvel writes them;
// - an entry of size zero becomes an empty file;
// - a dry run decides every entry as the run would, with the forecasts of
//   filpac/placement_forecast, and writes nothing.
#pragma once

#include "archive/archive_image.h"
#include "archive/archive_layout.h"
#include "system/unique_fd.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace filpac::extraction {

enum class Policy { kNoClobber, kOverwrite, kSkipExisting };

// How a copy of one entry's data into a file ended.
struct DataCopy {
  int error = 0;             // the code of the read or write that failed, or 0
  bool archiveEnded = false; // the archive ended before the data: it shrank
  bool sourceFailed = false; // the caller's way to the data failed (no code)
};

// Where the entries and their data come from.
struct Source {
  std::uint32_t length = 0; // the archive's length, for the bounds of the data
  // The records, read in place from the archive's bytes (by every thread of
  // the run), which stay put until the run is over.
  sorvel::DirectoryRecords entries;
  // Writes the data of an entry (in bounds, size above zero) to `fd`.
  std::function<DataCopy(const sorvel::DirectoryEntry& entry, int fd)> copy;
  // The archive, when its data comes from an image (a file read by offset,
  // or held in memory): the engine then reads it itself, through a window
  // and with staged writers, instead of calling `copy`.
  const sorvel::ArchiveImage* image = nullptr;
};

// Why an entry is not written at all.
enum class Refusal { kNone, kNotUtf8, kNotPlain, kControlCharacters, kDataOutside };

// "refused: the name is not valid UTF-8" and the like; "" for kNone.
const char* refusalText(Refusal refusal) noexcept;

// Why a name cannot be a file's name here, or kNone.
Refusal nameRefusal(std::string_view name) noexcept;

enum class Outcome {
  kWritten,    // written as a new file (dry run: would be)
  kReplaced,   // written over what stood at its name (dry run: would be)
  kKept,       // something stands at its name and stays
  kSuperseded, // a later chosen entry has the same name
  kRefused,    // `refusal` says why
  kFailed,     // the file could not be written: `error`, or `sourceFailed`
};

struct Report {
  std::uint32_t index = 0;
  std::string_view name; // the entry's name proper
  Outcome outcome = Outcome::kWritten;
  Refusal refusal = Refusal::kNone;
  int error = 0;
  bool sourceFailed = false;
  bool directoryStands = false; // kKept, except under skip-existing: a directory is there
  std::uint32_t supersededBy = 0;
};

class Observer {
public:
  virtual ~Observer() = default;
  // The target is open; `entries` files of `bytes` bytes are to be written.
  virtual void starting(std::uint64_t entries, std::uint64_t bytes) {
    (void)entries;
    (void)bytes;
  }
  // Before each file to be written, with what is done so far; false stops
  // the run before it.
  virtual bool next(std::uint64_t entriesDone, std::uint64_t bytesDone) {
    (void)entriesDone;
    (void)bytesDone;
    return true;
  }
  // The outcome of one chosen entry; false stops the run after it.
  virtual bool report(const Report& report) = 0;
  // The archive ended before the data of entry `index`; the run ends with
  // kArchiveEnded after this returns (it may also raise the failure).
  virtual void archiveEnded(std::uint32_t index, std::string_view name) = 0;
};

enum class Order {
  // Every refusal, then every superseded entry, then the target is opened
  // and the files are written: the order of filpac extract's messages.
  kByStep,
  // The target is opened first, then each entry's outcome in directory
  // order.
  kByEntry,
};

struct Request {
  std::span<const std::uint32_t> chosen; // in directory order, distinct, in range
  // Every entry of the source, in directory order, instead of `chosen`
  // (which a caller would otherwise fill with every index).
  bool everyEntry = false;
  Policy policy = Policy::kNoClobber;
  bool dryRun = false;
  Order order = Order::kByStep;
  // Called once: the target directory's descriptor, or -1 in a dry run
  // whose directory does not exist yet.
  std::function<int()> target;
};

enum class End { kCompleted, kStopped, kArchiveEnded };

End extract(const Source& source, const Request& request, Observer& observer);

// What opening the target does when the directory is missing.
enum class Missing {
  kFail,     // fails with ENOENT
  kMake,     // makes it and its missing parents
  kForecast, // fails where making it would (a dry run), else gives no descriptor
};

// The one descriptor through which every file of the run is written; ""
// is the current directory. Raises Failure naming the directory.
sorvel::UniqueFd openTarget(const std::string& directory, Missing missing);

} // namespace filpac::extraction
