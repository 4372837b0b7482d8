#include "extraction/extraction.h"

#include "archive/archive_layout.h"
#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/case_folding.h"
#include "common/errors.h"
#include "filpac/diagnostics.h"
#include "filpac/file_placement.h"
#include "filpac/interrupts.h"
#include "filpac/name_quoting.h"
#include "filpac/placement_forecast.h"
#include "system/directory.h"
#include "unpack/entry_data.h"
#include "unpack/staged_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace filpac::extraction {
namespace {

// An entry's name proper as a system call takes it: the bytes of the
// record's name field up to its first NUL (all 13 when it has none), NUL
// terminated. Made on the stack for each call, from the directory's bytes,
// which the plan reads in place rather than holding a copy.
class FileName {
public:
  explicit FileName(std::string_view name) noexcept
      : length_(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), kMax))) {
    std::memcpy(bytes_.data(), name.data(), length_);
  }
  const char* c_str() const noexcept { return bytes_.data(); }
  std::string str() const { return {bytes_.data(), length_}; }

private:
  static constexpr std::size_t kMax = sorvel::record::kNameSize;
  std::array<char, kMax + 1> bytes_{};
  std::uint8_t length_;
};

// What the plan decided for one chosen entry before anything is written.
struct Planned {
  std::uint32_t place; // in the plan: the order chosen
  std::uint32_t index; // in the directory
  Refusal refusal = Refusal::kNone;
  bool superseded = false;

  bool refused() const noexcept { return refusal != Refusal::kNone; }
  // Neither refused nor superseded: a file is to be written.
  bool toWrite() const noexcept { return !refused() && !superseded; }
};

std::string_view nameOf(const Source& source, const Planned& p) noexcept {
  return source.entries.name(p.index);
}

// The plan: for each chosen entry, in the order chosen, one byte of what
// was decided (its refusal, and whether a later entry of its name
// supersedes it), and for the few superseded ones which entry does. The
// indexes are the request's own list, or the places themselves when every
// entry is chosen, and the names are read where the archive's bytes hold
// them: 65535 entries take 64 KiB where records of each decision
// took 12 bytes an entry and copies of the names 32.
class Plan {
public:
  // Refusals first, then of the entries that remain under one name the
  // last one wins. The names are compared through a sorted list of places,
  // four bytes an entry while the plan is made.
  Plan(const Source& source, const Request& request)
      : chosen_(request.chosen), every_(request.everyEntry) {
    const std::size_t count = every_ ? source.entries.size() : chosen_.size();
    states_.resize(count);
    std::vector<std::uint32_t> byName;
    byName.reserve(count);
    for (std::uint32_t place = 0; place < count; ++place) {
      const sorvel::DirectoryEntry entry = source.entries[indexAt(place)];
      Refusal refusal = nameRefusal(sorvel::entryFileName(entry));
      if (refusal == Refusal::kNone && !sorvel::dataInBounds(entry, source.length)) {
        refusal = Refusal::kDataOutside;
      }
      states_[place] = static_cast<std::uint8_t>(refusal);
      if (refusal == Refusal::kNone) {
        byName.push_back(place);
      }
    }
    // Where case is ignored, names that differ only in case are one file:
    // they are compared folded, and the later wins as for equal names.
    std::vector<std::string> folded;
    if constexpr (sorvel::kFileNamesIgnoreCase) {
      folded.resize(count);
      for (const std::uint32_t place : byName) {
        folded[place] = sorvel::foldCase(source.entries.name(indexAt(place)));
      }
    }
    // Otherwise names proper are compared where the records hold them: a
    // name ends at its first NUL or after all 13 bytes, as strncmp reads
    // it, in the order and with the equality of the names themselves.
    const auto compare = [&](std::uint32_t a, std::uint32_t b) {
      if constexpr (sorvel::kFileNamesIgnoreCase) {
        return folded[a].compare(folded[b]);
      } else {
        return std::strncmp(reinterpret_cast<const char*>(source.entries.rawName(indexAt(a))),
                            reinterpret_cast<const char*>(source.entries.rawName(indexAt(b))),
                            sorvel::record::kNameSize);
      }
    };
    // Equal names keep their order: the last of each run wins. (A sort in
    // place with the place breaking ties would spare the stable sort's
    // buffer, half the list, but it compares more often: for 65535 names
    // it took 2 ms more when they came sorted, 1 ms more when shuffled.)
    std::stable_sort(byName.begin(), byName.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    for (std::size_t i = 0; i < byName.size();) {
      std::size_t end = i + 1;
      while (end < byName.size() && compare(byName[end], byName[i]) == 0) {
        ++end;
      }
      const std::uint32_t last = indexAt(byName[end - 1]);
      for (std::size_t j = i; j + 1 < end; ++j) {
        states_[byName[j]] |= kSuperseded;
        superseded_.emplace_back(byName[j], last);
      }
      i = end;
    }
    std::sort(superseded_.begin(), superseded_.end());
  }

  std::size_t size() const noexcept { return states_.size(); }

  Planned operator[](std::size_t place) const noexcept {
    const std::uint8_t state = states_[place];
    return {static_cast<std::uint32_t>(place), indexAt(place),
            static_cast<Refusal>(state & ~kSuperseded), (state & kSuperseded) != 0};
  }

  // The entry that supersedes the one at `place`.
  std::uint32_t supersededBy(std::uint32_t place) const noexcept {
    const auto found = std::lower_bound(superseded_.begin(), superseded_.end(),
                                        std::pair<std::uint32_t, std::uint32_t>(place, 0));
    return found != superseded_.end() && found->first == place ? found->second : 0;
  }

  class Iterator {
  public:
    Iterator(const Plan& plan, std::size_t place) noexcept : plan_(&plan), place_(place) {}
    Planned operator*() const noexcept { return (*plan_)[place_]; }
    Iterator& operator++() noexcept {
      ++place_;
      return *this;
    }
    bool operator==(const Iterator& other) const noexcept { return place_ == other.place_; }

  private:
    const Plan* plan_;
    std::size_t place_;
  };
  Iterator begin() const noexcept { return {*this, 0}; }
  Iterator end() const noexcept { return {*this, size()}; }

private:
  static constexpr std::uint8_t kSuperseded = 0x80; // above every Refusal

  std::uint32_t indexAt(std::size_t place) const noexcept {
    return every_ ? static_cast<std::uint32_t>(place) : chosen_[place];
  }

  std::span<const std::uint32_t> chosen_;
  bool every_;
  std::vector<std::uint8_t> states_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> superseded_; // place, superseded by
};

enum class Standing { kNothing, kDirectory, kOther };

Standing whatStandsAt(int dirFd, const std::string& name) {
  sorvel::FileStatus status;
  if (dirFd < 0 || sorvel::statusAt(dirFd, name, status) != 0) {
    return Standing::kNothing;
  }
  return status.kind == sorvel::FileStatus::Kind::kDirectory ? Standing::kDirectory
                                                             : Standing::kOther;
}

// Makes the directory `path` and every missing parent.
void makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (const int error = sorvel::makeDirectory(prefix); error != 0 && error != EEXIST) {
      throw Failure(quoteName(prefix), "cannot create the directory", error);
    }
    if (slash == std::string::npos) {
      return;
    }
  }
}

// How a file created straight under its name came out.
struct Direct {
  enum Kind {
    kWritten,      // complete under its name
    kNameTaken,    // EEXIST or a full registry: nothing was created
    kNotCreated,   // `error`
    kCopyFailed,   // `copy` says why; the name was removed
    kArchiveEnded, // the name was removed
    kCloseFailed,  // `error`; the name was removed
  };
  Kind kind = kWritten;
  int error = 0;
  DataCopy copy;
};

// Copies an entry's data through `data` (the engine's window and kernel
// copies) when given, else through the source's own way.
DataCopy copyData(const Source& source, sorvel::EntryData* data,
                  const sorvel::DirectoryEntry& entry, int fd) {
  if (data == nullptr) {
    return source.copy(entry, fd);
  }
  try {
    data->copyTo(fd, entry.offset, entry.size);
  } catch (const sorvel::WriteException& failure) {
    return {failure.errorCode()};
  } catch (const sorvel::FileException& failure) {
    return {failure.errorCode(), failure.errorCode() == ENODATA};
  }
  return {};
}

// Creates the file of `entry` straight under `name`: what stands there is
// not looked at first, the exclusive creation decides. A file whose data or
// close fails is removed again. Safe on several threads at once, each with
// its own `data`.
Direct writeDirect(const Source& source, sorvel::EntryData* data, int target, const FileName& name,
                   const sorvel::DirectoryEntry& entry) {
  Direct direct;
  CreationGuard guard;
  sorvel::UniqueFd file(guard.create(target, name.c_str()));
  if (!file.valid()) {
    direct.error = errno;
    direct.kind =
        direct.error == EEXIST || direct.error == ENOLCK ? Direct::kNameTaken : Direct::kNotCreated;
    return direct;
  }
  if (entry.size != 0) {
    direct.copy = copyData(source, data, entry, file.get());
    if (direct.copy.archiveEnded || direct.copy.error != 0 || direct.copy.sourceFailed) {
      direct.kind = direct.copy.archiveEnded ? Direct::kArchiveEnded : Direct::kCopyFailed;
      return direct; // the guard removes the name
    }
  }
  // Some file systems report a failed write only here.
  if ((direct.error = file.close()) != 0) {
    direct.kind = Direct::kCloseFailed;
    return direct;
  }
  guard.keep();
  return direct;
}

// Creating files one after another is bound by the file system's work for
// each name, and two threads creating names in one directory take about
// two thirds of the time of one on tmpfs and three quarters on ext4 (four:
// 0.58 and 0.83; bench/staging.sh's measurements, README). So where many
// small entries are written, a second thread writes every other block of
// them ahead, each file straight under its name as the run's own thread
// does, and leaves its outcome for that thread, which reports every entry
// in directory order as before and writes a file itself only where the
// name was taken (a replacement, or what stands there to report). The
// lead is bounded: when the run stops or fails, the files written ahead of
// the entry it stopped at are removed again, so the run leaves what a run
// on one thread leaves.
class AheadWriter {
public:
  static constexpr std::size_t kBlock = 256;
  static constexpr std::size_t kLeadBlocks = 2;
  // The window this writer reads its small entries through: a quarter of
  // the run's own, which its blocks of many small entries refill as seldom
  // (256 KiB holds 4096 entries of 64 bytes), and which spares the
  // process three quarters of a second full window.
  static constexpr std::uint32_t kWindow = std::uint32_t{256} << 10;

  // The entries this writes are the jobs: those of the plan that are to be
  // written and are smaller than `stagedFrom`, numbered in plan order;
  // those of odd blocks are this writer's. Both threads walk the plan to
  // find them, so that no list of them is held.
  static bool isJob(const Source& source, const Planned& p, std::uint32_t stagedFrom) noexcept {
    return p.toWrite() && source.entries.dataSize(p.index) < stagedFrom;
  }

  AheadWriter(const Source& source, int target, const Plan& planned, std::uint32_t stagedFrom)
      : source_(source), target_(target), planned_(planned), stagedFrom_(stagedFrom) {
    if (source.image != nullptr) {
      data_.emplace(*source.image, kWindow);
    }
    // The thread holds the interrupts: the handler runs on the run's own
    // thread, and the registry tells it what this one creates.
    const InterruptsHeld held;
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No thread: the run's own thread writes every entry.
      noThread_ = true;
    }
  }
  AheadWriter(const AheadWriter&) = delete;
  AheadWriter& operator=(const AheadWriter&) = delete;

  // Stops the thread; files it wrote whose outcome was not taken are
  // removed (the run stopped or failed before them).
  ~AheadWriter() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    moved_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
    for (const Slot& slot : slots_) {
      if (slot.done && !slot.taken && slot.result.kind == Direct::kWritten) {
        const Planned p = planned_[slot.planned];
        (void)sorvel::removeAt(target_, FileName(nameOf(source_, p)).c_str());
      }
    }
  }

  static bool mine(std::size_t job) noexcept { return (job / kBlock) % 2 == 1; }

  // The outcome of job `job` (one of this writer's), once it is done.
  Direct take(std::size_t job) {
    if (noThread_) {
      Direct taken;
      taken.kind = Direct::kNameTaken;
      taken.error = ENOLCK;
      return taken;
    }
    std::unique_lock lock(mutex_);
    if (job / kBlock > reached_) {
      reached_ = job / kBlock;
      moved_.notify_all();
    }
    Slot& slot = slotOf(job);
    done_.wait(lock, [&] { return slot.done && slot.job == job; });
    slot.taken = true;
    return slot.result;
  }

  // The run's thread is at job `job` (one of its own).
  void at(std::size_t job) {
    if (job / kBlock > reached_.load(std::memory_order_relaxed)) {
      const std::lock_guard lock(mutex_);
      reached_ = job / kBlock;
      moved_.notify_all();
    }
  }

private:
  // The outcome of one job, from when this writer has written it until the
  // run's thread takes it.
  struct Slot {
    std::size_t job = 0;
    std::uint32_t planned = 0; // the entry's place in the plan
    Direct result;
    bool done = false;
    bool taken = false; // the run's thread has its outcome
  };
  // The writer works on block b only while b <= reached + kLeadBlocks, and
  // the run's thread passes every job of a block before it moves on, so
  // every block below `reached` is taken: a ring of this writer's blocks
  // that holds more than kLeadBlocks blocks' span of the plan never
  // overwrites an outcome not taken.
  static constexpr std::size_t kRingBlocks = kLeadBlocks / 2 + 1;
  static_assert(2 * kRingBlocks > kLeadBlocks);

  Slot& slotOf(std::size_t job) noexcept {
    return slots_[((job / kBlock / 2) % kRingBlocks) * kBlock + job % kBlock];
  }

  void work() {
    std::size_t job = 0;
    for (std::size_t place = 0; place < planned_.size(); ++place) {
      if (!isJob(source_, planned_[place], stagedFrom_)) {
        continue;
      }
      const std::size_t current = job++;
      if (!mine(current)) {
        continue;
      }
      {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return stopping_ || current / kBlock <= reached_ + kLeadBlocks; });
        if (stopping_) {
          return;
        }
      }
      const Planned p = planned_[place];
      Direct result = writeDirect(source_, data_ ? &*data_ : nullptr, target_,
                                  FileName(nameOf(source_, p)), source_.entries[p.index]);
      {
        const std::lock_guard lock(mutex_);
        Slot& slot = slotOf(current);
        slot.job = current;
        slot.planned = static_cast<std::uint32_t>(place);
        slot.result = result;
        slot.done = true;
        slot.taken = false;
      }
      done_.notify_all();
    }
  }

  const Source& source_;
  int target_;
  const Plan& planned_;
  std::uint32_t stagedFrom_;
  std::array<Slot, kRingBlocks * kBlock> slots_{};
  std::optional<sorvel::EntryData> data_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::condition_variable done_;
  std::atomic<std::size_t> reached_{0}; // the block the run's thread is in
  bool stopping_ = false;
  bool noThread_ = false;
  std::thread thread_;
};

// One run: the plan carried out against the target.
class Run {
public:
  Run(const Source& source, const Request& request, Observer& observer)
      : source_(source), request_(request), observer_(observer),
        overwrite_(request.policy == Policy::kOverwrite) {}

  End go() {
    // A member, so that it outlives the ahead writer, which reads it until
    // it is gone (also when a failure unwinds the run).
    plan_.emplace(source_, request_);
    const Plan& planned = *plan_;
    if (request_.order == Order::kByStep) {
      for (const Planned p : planned) {
        if (p.refused() && !tell(refused(p))) {
          return End::kStopped;
        }
      }
      for (const Planned p : planned) {
        if (p.superseded && !tell(superseded(p))) {
          return End::kStopped;
        }
      }
    }
    target_ = request_.target();
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (const Planned p : planned) {
      if (p.toWrite()) {
        ++entries;
        bytes += source_.entries.dataSize(p.index);
      }
    }
    observer_.starting(entries, bytes);
    if (!request_.dryRun) {
      prepareData(planned);
    }
    // A dry run meets what the run would meet, in its order: the temporary
    // is created first (a directory that cannot take one refuses every
    // entry), then the name is taken.
    creationError_ = request_.dryRun && target_ >= 0 ? creationRefusal(target_) : 0;
    for (const Planned p : planned) {
      if (!p.toWrite()) {
        if (request_.order == Order::kByEntry && !tell(p.refused() ? refused(p) : superseded(p))) {
          return End::kStopped;
        }
        continue;
      }
      if (!observer_.next(entriesDone_, bytesDone_)) {
        return End::kStopped;
      }
      const std::optional<Report> outcome = request_.dryRun ? forecast(p) : write(p);
      if (!outcome) {
        return End::kArchiveEnded;
      }
      if (!tell(*outcome)) {
        return End::kStopped;
      }
    }
    return End::kCompleted;
  }

private:
  bool tell(const Report& report) { return observer_.report(report); }

  // The name, as the run's system calls take it.
  FileName fileName(const Planned& p) const noexcept { return FileName(nameOf(source_, p)); }

  Report base(const Planned& p, Outcome outcome) const {
    Report report;
    report.index = p.index;
    report.name = nameOf(source_, p);
    report.outcome = outcome;
    return report;
  }
  Report refused(const Planned& p) const {
    Report report = base(p, Outcome::kRefused);
    report.refusal = p.refusal;
    return report;
  }
  Report superseded(const Planned& p) const {
    Report report = base(p, Outcome::kSuperseded);
    report.supersededBy = plan_->supersededBy(p.place);
    return report;
  }
  Report kept(const Planned& p) const {
    Report report = base(p, Outcome::kKept);
    if (request_.policy != Policy::kSkipExisting) {
      report.directoryStands = whatStandsAt(target_, fileName(p).str()) == Standing::kDirectory;
    }
    return report;
  }
  Report failed(const Planned& p, int error) const {
    Report report = base(p, Outcome::kFailed);
    report.error = error;
    return report;
  }

  Report forecast(const Planned& p) const {
    const std::string name = fileName(p).str();
    const Standing standing = whatStandsAt(target_, name);
    int error = creationError_;
    if (error == 0 && overwrite_ && standing == Standing::kOther) {
      error = replacementRefusal(target_, name);
    }
    if (error != 0) {
      return failed(p, error);
    }
    if (standing == Standing::kNothing) {
      return base(p, Outcome::kWritten);
    }
    if (overwrite_ && standing == Standing::kOther) {
      return base(p, Outcome::kReplaced);
    }
    return kept(p);
  }

  // The outcome of writing `p` straight under its name: the ahead writer's
  // when it has the entry, else written here.
  Direct directOutcome(const Planned& p, const sorvel::DirectoryEntry& entry) {
    if (ahead_ && AheadWriter::isJob(source_, p, stagedFrom_)) {
      const std::size_t job = nextJob_++;
      if (AheadWriter::mine(job)) {
        return ahead_->take(job);
      }
      ahead_->at(job);
    }
    return writeDirect(source_, data_ ? &*data_ : nullptr, target_, fileName(p), entry);
  }

  // The window over the archive's file, the staged writers for the large
  // entries and the ahead writer for many small ones, where the data comes
  // from an image.
  void prepareData(const Plan& planned) {
    if (source_.image == nullptr) {
      return;
    }
    data_.emplace(*source_.image);
    if (target_ < 0) {
      return;
    }
    const std::uint32_t stagedFrom =
        source_.image->wholeInMemory() ? UINT32_MAX : sorvel::stagingThreshold(target_);
    stagedFrom_ = stagedFrom;
    std::size_t jobs = 0;
    for (const Planned p : planned) {
      jobs += AheadWriter::isJob(source_, p, stagedFrom) ? 1 : 0;
    }
    if (jobs > AheadWriter::kBlock && std::thread::hardware_concurrency() >= 2) {
      ahead_ = std::make_unique<AheadWriter>(source_, target_, planned, stagedFrom);
    }
    if (source_.image->wholeInMemory()) {
      return;
    }
    std::vector<sorvel::StagedEntry> plan;
    for (const Planned p : planned) {
      const sorvel::DirectoryEntry entry = source_.entries[p.index];
      if (p.toWrite() && entry.size != 0 && entry.size >= stagedFrom) {
        plan.push_back({static_cast<std::uint16_t>(p.index), entry.offset, entry.size});
      }
    }
    if (plan.size() >= 2) {
      // The workers hold the interrupts, so that the handler runs only on
      // this thread, which keeps the registry.
      const InterruptsHeld held;
      staged_ = sorvel::startStagedWriter(*source_.image, std::move(plan), target_);
    }
  }

  DataCopy copyData(const sorvel::DirectoryEntry& entry, int fd) {
    return extraction::copyData(source_, data_ ? &*data_ : nullptr, entry, fd);
  }

  Report copyFailed(const Planned& p, const DataCopy& copy) const {
    Report report = failed(p, copy.error);
    report.sourceFailed = copy.sourceFailed;
    return report;
  }

  Report written(const Planned& p, const sorvel::DirectoryEntry& entry, bool replaced) {
    ++entriesDone_;
    bytesDone_ += entry.size;
    return base(p, replaced ? Outcome::kReplaced : Outcome::kWritten);
  }

  // Nothing when the archive ended before the entry's data.
  std::optional<Report> write(const Planned& p) {
    const sorvel::DirectoryEntry entry = source_.entries[p.index];
    sorvel::UniqueFd staged =
        staged_ ? staged_->take(static_cast<std::uint16_t>(p.index)) : sorvel::UniqueFd();
    if (!staged.valid()) {
      const Direct direct = directOutcome(p, entry);
      switch (direct.kind) {
      case Direct::kWritten:
        return written(p, entry, false);
      case Direct::kNotCreated:
      case Direct::kCloseFailed:
        return failed(p, direct.error);
      case Direct::kCopyFailed:
        return copyFailed(p, direct.copy);
      case Direct::kArchiveEnded:
        observer_.archiveEnded(p.index, nameOf(source_, p));
        return std::nullopt;
      case Direct::kNameTaken:
        // Something stands at the name, or the registry is full: the
        // entry goes the way it always could, which also meets what the
        // name hides (a directory that takes no new file refuses it, as a
        // dry run forecasts, before the name is looked at).
        break;
      }
    }
    // A staged file, a replacement, or a name the registry could not take:
    // a temporary that takes the name in one step, exclusively or by a
    // rename over what stands there. An entry of size zero is an empty
    // file.
    TemporaryFile file;
    int error = 0;
    if (staged.valid()) {
      file.adopt(target_, std::move(staged));
    } else if ((error = file.create(target_)) == 0 && entry.size != 0) {
      const DataCopy copy = copyData(entry, file.fd());
      if (copy.archiveEnded) {
        observer_.archiveEnded(p.index, nameOf(source_, p));
        return std::nullopt;
      }
      if (copy.sourceFailed) {
        return copyFailed(p, copy);
      }
      error = copy.error;
    }
    bool replaced = false;
    if (error == 0) {
      error = file.commit(fileName(p).str(), overwrite_, &replaced);
    }
    if ((error == EEXIST && !overwrite_) || (error == EISDIR && overwrite_)) {
      return kept(p);
    }
    if (error != 0) {
      return failed(p, error);
    }
    return written(p, entry, replaced);
  }

  const Source& source_;
  const Request& request_;
  Observer& observer_;
  const bool overwrite_;
  int target_ = -1;
  int creationError_ = 0;
  std::optional<sorvel::EntryData> data_;
  std::unique_ptr<sorvel::StagedWriter> staged_;
  std::optional<Plan> plan_;              // read by the ahead writer until it is gone
  std::uint32_t stagedFrom_ = UINT32_MAX; // the ahead writer's jobs are smaller
  std::size_t nextJob_ = 0;               // the next of them the run reaches
  std::unique_ptr<AheadWriter> ahead_;    // last: stopped first
  std::uint64_t entriesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
};

} // namespace

const char* refusalText(Refusal refusal) noexcept {
  switch (refusal) {
  case Refusal::kNone:
    return "";
  case Refusal::kNotUtf8:
    return "refused: the name is not valid UTF-8";
  case Refusal::kNotPlain:
    return "refused: not a plain file name";
  case Refusal::kControlCharacters:
    return "refused: the name holds control characters";
  case Refusal::kDataOutside:
    return "refused: its data lies outside the archive";
  }
  return "";
}

Refusal nameRefusal(std::string_view name) noexcept {
  // The format's rules for a name written out, at any size (every entry
  // is written here, empty ones too), then filpac's own refusal of the
  // characters a terminal acts on, which a reader of the format need not
  // make.
  switch (sorvel::classifyName(name)) {
  case sorvel::EntryClass::kNotUtf8:
    return Refusal::kNotUtf8;
  case sorvel::EntryClass::kNotPlainName:
    return Refusal::kNotPlain;
  case sorvel::EntryClass::kOk:
  case sorvel::EntryClass::kDataOutside:
    break;
  }
  if (sorvel::hasControlCharacter(name)) {
    return Refusal::kControlCharacters;
  }
  return Refusal::kNone;
}

End extract(const Source& source, const Request& request, Observer& observer) {
  return Run(source, request, observer).go();
}

sorvel::UniqueFd openTarget(const std::string& directory, Missing missing) {
  const std::string path = directory.empty() ? "." : directory;
  sorvel::UniqueFd fd;
  int error = sorvel::openDirectory(path, fd);
  if (error == ENOENT && missing != Missing::kFail) {
    if (missing == Missing::kForecast) {
      // A dry run fails where making the directory would.
      if (const MissingDirectory refusal = directoryCreationRefusal(path); refusal.error != 0) {
        throw Failure(quoteName(refusal.component), "cannot create the directory", refusal.error);
      }
      return fd;
    }
    makeDirectories(path);
    error = sorvel::openDirectory(path, fd);
  }
  if (error != 0) {
    throw Failure(quoteName(path), "", error);
  }
  return fd;
}

} // namespace filpac::extraction
