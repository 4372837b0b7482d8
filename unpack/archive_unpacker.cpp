#include "unpack/archive_unpacker.h"

#include "archive/archive_layout.h"
#include "archive/entry_class.h"
#include "system/unnamed_file.h"
#include "unpack/entry_data.h"
#include "unpack/entry_extraction.h"
#include "unpack/line_output.h"
#include "unpack/staged_writer.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

// The entries to stage: the large ones among those the listing will reach
// and extract, decided from the directory before anything is printed. The
// checks here only choose; the listing makes its own, so an entry they let
// through that then fails is still reported where it fails, and its staged
// file is never named.
std::vector<StagedEntry> planStaging(ByteView directory, std::uint16_t count, std::uint32_t length,
                                     std::uint32_t stagedFrom) {
  std::vector<StagedEntry> plan;
  // A record the archive does not hold, or an entry of any other class
  // than ok, is where the listing fails.
  for (RecordCursor records(directory, count); records.next();) {
    const DirectoryEntry& entry = records.entry();
    if (classifyEntry(entry, length) != EntryClass::kOk) {
      break;
    }
    if (entry.size != 0 && entry.size >= stagedFrom) {
      plan.push_back({records.index(), entry.offset, entry.size});
    }
  }
  return plan;
}

std::unique_ptr<StagedWriter> startStaging(const ArchiveImage& image, std::uint16_t count) {
  if (std::thread::hardware_concurrency() < 2) {
    return nullptr;
  }
  const std::uint32_t stagedFrom = stagingThreshold(kWorkingDirectory);
  // One large entry alone gains nothing from a worker. Most archives have
  // fewer than two: a look at the sizes alone spares them the whole plan.
  const ByteView directory = image.bytes();
  unsigned large = 0;
  for (std::uint32_t i = 0; i < count && large < 2; ++i) {
    const std::uint64_t sizeAt = directoryEnd(i) + record::kSizeOffset;
    if (sizeAt + record::kSizeSize > directory.size()) {
      break;
    }
    large += decodeU32(directory.subspan(sizeAt, record::kSizeSize)) >= stagedFrom ? 1 : 0;
  }
  if (large < 2) {
    return nullptr;
  }
  return startStagedWriter(image, planStaging(directory, count, image.length(), stagedFrom),
                           kWorkingDirectory);
}

} // namespace

void listArchive(const ArchiveImage& image, OutputStream& out,
                 const ProtectedFiles& protectedFiles) {
  const ByteView archive = image.bytes();
  if (!checkSignature(archive)) {
    return;
  }
  const std::uint16_t count = entryCount(archive);
  EntryData data(image);
  std::unique_ptr<StagedWriter> staged = startStaging(image, count);
  writeLine(out, table::kBorder);
  writeLine(out, table::kHeader);
  writeLine(out, table::kBorder);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    const DirectoryEntry entry = readEntry(archive, index);
    // A staged entry's file is complete before its row is printed.
    UniqueFd file = staged ? staged->take(index) : UniqueFd();
    writeRow(out, entry);
    if (entry.size != 0) {
      extractEntry(data, entry, index, protectedFiles, std::move(file));
      if (data.retaining()) {
        // The archive's own file has been overwritten: files staged from it
        // since may hold a mix of old and new bytes. The rest is written
        // from what was taken into memory.
        staged.reset();
      }
    }
  }
  writeLine(out, table::kBorder);
}

} // namespace sorvel
