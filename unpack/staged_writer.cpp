#include "unpack/staged_writer.h"

#include "system/unnamed_file.h"
#include "unpack/entry_data.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>
#include <utility>

namespace sorvel {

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
