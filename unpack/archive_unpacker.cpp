#include "unpack/archive_unpacker.h"

#include "archive/archive_layout.h"
#include "archive/entry_name.h"
#include "common/utf8.h"
#include "unpack/entry_data.h"
#include "unpack/entry_extraction.h"
#include "unpack/line_output.h"
#include "unpack/staged_writer.h"

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

// Entries of this size and more are staged by worker threads. Measured with
// eight workers on this project's benchmark machine (8 x 64 MiB): 0.2 of
// the sequential time on tmpfs and on ext4; below about a megabyte, creating
// and naming the extra file costs more than the parallel copy gains.
constexpr std::uint32_t kStagedFrom = std::uint32_t{1} << 20;
constexpr unsigned kMostWorkers = 8;

// The entries to stage: the large ones among those the listing will reach
// and extract, decided from the directory before anything is printed. The
// checks here only choose; the listing makes its own, so an entry they let
// through that then fails is still reported where it fails, and its staged
// file is never named.
std::vector<StagedEntry> planStaging(ByteView directory, std::uint16_t count,
                                     std::uint32_t length) {
  std::vector<StagedEntry> plan;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (header::kSize + record::kSize * i + record::kUnusedOffset > directory.size()) {
      break; // the listing fails at this record
    }
    const auto index = static_cast<std::uint16_t>(i);
    const DirectoryEntry entry = readEntry(directory, index);
    const std::string_view name = entryFileName(entry);
    if (validUtf8Prefix(asBytes(name)) != name.size()) {
      break; // its row fails
    }
    if (entry.size == 0) {
      continue;
    }
    if (!passesExtractionChecks(entry, length)) {
      break;
    }
    if (entry.size >= kStagedFrom) {
      plan.push_back({index, entry.offset, entry.size});
    }
  }
  return plan;
}

std::unique_ptr<StagedWriter> startStaging(const ArchiveImage& image, std::uint16_t count) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) {
    return nullptr;
  }
  std::vector<StagedEntry> plan = planStaging(image.bytes(), count, image.length());
  // One large entry alone gains nothing from a worker.
  if (plan.size() < 2) {
    return nullptr;
  }
  // Every file in flight holds a descriptor: under a low limit on them, as
  // few are kept in flight as leave the listing enough of its own.
  const unsigned workers = std::min(kMostWorkers, cores);
  unsigned ahead = 2 * workers;
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t spare = files.rlim_cur > 64 ? (files.rlim_cur - 64) / 2 : 0;
    ahead = static_cast<unsigned>(std::min<rlim_t>(ahead, spare));
  }
  if (ahead < 2) {
    return nullptr;
  }
  return std::make_unique<StagedWriter>(image, std::move(plan), std::min(workers, ahead), ahead);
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
