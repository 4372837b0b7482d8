#include "unpack/staged_writer.h"

#include "system/file_access.h"
#include "system/unnamed_file.h"
#include "unpack/entry_data.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace sorvel {
namespace {

// Entries of this size and more are staged by worker threads. Eight
// workers take 8 x 64 MiB to 0.2 of the sequential time on tmpfs and on
// ext4. The thresholds come from bench/staging.sh: two runs of 30 paired,
// shuffled rounds of sorvel's listing and filpac's engine on its typical
// workload (1000 entries of 100 B to 100 KiB) and 2000 entries of 16 KiB to
// 256 KiB, on tmpfs and ext4, on a busy machine of 15 cores. The worst
// paired ratio to staging nothing over both runs, writers and workloads:
//
//   staged from   1 MiB  512 KiB  256 KiB  128 KiB  64 KiB  32 KiB
//   tmpfs         1.104    1.036    1.034    1.076   1.510   1.773
//   ext4          1.029    1.037    1.013    0.998   1.059   1.105
//
// (staging from 64 KiB halved the medium workload on tmpfs in the quieter
// first run and took it to 1.13-1.30 in the busier second one: when the
// cores are taken, the workers only add work.) The best worst case is taken.
constexpr std::uint32_t kStagedFrom = std::uint32_t{128} << 10;
constexpr std::uint32_t kStagedFromInMemory = std::uint32_t{256} << 10;
constexpr unsigned kMostWorkers = 8;

} // namespace

std::uint32_t stagingThreshold(int dirFd) noexcept {
  const bool inMemory = directoryInMemory(dirFd);
  const test::ReadingSizes& chosen = readingSizes();
  return inMemory ? sizeOr(chosen.stagedFromInMemory, kStagedFromInMemory)
                  : sizeOr(chosen.stagedFrom, kStagedFrom);
}

std::unique_ptr<StagedWriter> startStagedWriter(const ArchiveImage& image,
                                                std::vector<StagedEntry> plan, int dirFd) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2 || plan.size() < 2) {
    return nullptr;
  }
  // Every file in flight holds a descriptor: under a low limit on them, as
  // few are kept in flight as leave the listing enough of its own.
  const unsigned workers = std::min(kMostWorkers, cores);
  unsigned ahead = 2 * workers;
  if (const std::uint64_t limit = openFileLimit(); limit != 0) {
    const std::uint64_t spare = limit > 64 ? (limit - 64) / 2 : 0;
    ahead = static_cast<unsigned>(std::min<std::uint64_t>(ahead, spare));
  }
  if (ahead < 2) {
    return nullptr;
  }
  return std::make_unique<StagedWriter>(image, std::move(plan), std::min(workers, ahead), ahead,
                                        dirFd);
}

StagedWriter::StagedWriter(const ArchiveImage& image, std::vector<StagedEntry> plan,
                           unsigned threads, unsigned ahead, int dirFd)
    : image_(image), dirFd_(dirFd), ahead_(std::max(ahead, 1u)) {
  slots_.reserve(plan.size());
  for (const StagedEntry& entry : plan) {
    slots_.push_back(Slot{entry, UniqueFd(), false});
  }
  const std::size_t count = std::min<std::size_t>(threads, slots_.size());
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A system out of threads leaves the work to those that did start; with
    // none, every entry is written the ordinary way.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers_.empty()) {
    for (Slot& slot : slots_) {
      slot.done = true;
    }
  }
}

StagedWriter::~StagedWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

UniqueFd StagedWriter::take(std::uint16_t index) {
  // Only this thread moves nextToTake_, so it may look without the lock.
  if (nextToTake_ == slots_.size()) {
    return UniqueFd();
  }
  std::unique_lock lock(mutex_);
  // Entries are taken in directory order, so the one asked for is the next
  // in the plan; earlier ones the listing did not reach are skipped. A
  // skipped file that is already filled is closed unnamed; one not yet
  // started never is, and one in work is dropped when it is done.
  const std::size_t before = nextToTake_;
  while (nextToTake_ < slots_.size() && slots_[nextToTake_].entry.index < index) {
    slots_[nextToTake_].file.reset();
    ++nextToTake_;
  }
  if (nextToTake_ != before) {
    nextToStart_ = std::max(nextToStart_, nextToTake_);
    // The lead moved: a worker that waits on it may start the next file,
    // which may be the very one this call waits for.
    workAvailable_.notify_all();
  }
  if (nextToTake_ == slots_.size() || slots_[nextToTake_].entry.index != index) {
    return UniqueFd();
  }
  Slot& slot = slots_[nextToTake_];
  slotDone_.wait(lock, [&] { return slot.done; });
  UniqueFd file = std::move(slot.file);
  ++nextToTake_;
  lock.unlock();
  workAvailable_.notify_all();
  return file;
}

void StagedWriter::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    workAvailable_.wait(lock, [&] {
      return stopping_ || (nextToStart_ < slots_.size() && nextToStart_ < nextToTake_ + ahead_);
    });
    if (stopping_) {
      return;
    }
    const std::size_t position = nextToStart_++;
    Slot& slot = slots_[position];
    const StagedEntry entry = slot.entry;
    lock.unlock();

    // The file gets the mode a created one would (0666 less the umask).
    UniqueFd file = openUnnamedFile(dirFd_);
    if (file.valid()) {
      // A worker has no one to report to: any failure leaves the entry to
      // the listing, which writes it the ordinary way and reports there.
      try {
        copyEntryBytes(image_, file.get(), entry.offset, entry.size);
      } catch (...) {
        file.reset();
      }
    }

    lock.lock();
    // A file the listing has skipped meanwhile is closed unnamed (below,
    // outside the lock).
    if (position >= nextToTake_) {
      slot.file = std::move(file);
    }
    slot.done = true;
    lock.unlock();
    slotDone_.notify_all();
  }
}

} // namespace sorvel
