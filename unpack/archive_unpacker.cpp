#include "unpack/archive_unpacker.h"

#include "archive/archive_layout.h"
#include "archive/entry_class.h"
#include "unpack/entry_data.h"
#include "unpack/entry_extraction.h"
#include "unpack/line_output.h"
#include "unpack/staged_writer.h"

#include <algorithm>
#include <linux/magic.h>
#include <memory>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <thread>
#include <vector>

namespace sorvel {
namespace {

// Entries of this size and more are staged by worker threads. Measured with
// eight workers on this project's benchmark machine: 8 x 64 MiB take 0.2 of
// the sequential time on tmpfs and on ext4. On tmpfs, where an unnamed file
// costs no more than a named one, staging entries from 64 KiB on also took
// the 1000 files of 100 B to 100 KiB from 0.73 to 0.67 of tar's time (and
// from 32 KiB on gained less); on ext4, whose unnamed files go through the
// journal's orphan list, the same took them from 0.71 to 0.81, so there only
// entries of a megabyte or more are staged.
constexpr std::uint32_t kStagedFrom = std::uint32_t{1} << 20;
constexpr std::uint32_t kStagedFromInMemory = std::uint32_t{64} << 10;
constexpr unsigned kMostWorkers = 8;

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
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) {
    return nullptr;
  }
  struct statfs fileSystem;
  const bool inMemory = ::statfs(".", &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
  const test::ReadingSizes& chosen = readingSizes();
  const std::uint32_t stagedFrom = inMemory ? sizeOr(chosen.stagedFromInMemory, kStagedFromInMemory)
                                            : sizeOr(chosen.stagedFrom, kStagedFrom);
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
  std::vector<StagedEntry> plan = planStaging(directory, count, image.length(), stagedFrom);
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
