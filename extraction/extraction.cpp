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
#include "unpack/entry_data.h"
#include "unpack/staged_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace filpac::extraction {
namespace {

// An entry's name proper as the plan holds it: at most the 13 bytes of the
// name field, NUL terminated in place. A std::string would take 32 bytes an
// entry, twice the plan's other fields together.
class PlannedName {
public:
  explicit PlannedName(std::string_view name) noexcept
      : length_(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), kMax))) {
    std::memcpy(bytes_.data(), name.data(), length_);
  }
  const char* c_str() const noexcept { return bytes_.data(); }
  std::string_view view() const noexcept { return {bytes_.data(), length_}; }
  std::string str() const { return std::string(view()); }

private:
  static constexpr std::size_t kMax = sorvel::record::kNameSize;
  std::array<char, kMax + 1> bytes_{};
  std::uint8_t length_;
};

// What the plan decided for one chosen entry before anything is written.
struct Planned {
  std::uint32_t index;
  PlannedName name;
  Refusal refusal = Refusal::kNone;
  bool superseded = false;
  std::uint32_t supersededBy = 0;
};

// Refusals first, then of the entries that remain under one name the last
// one wins. The names are compared through a sorted list of places in the
// plan, which costs four bytes an entry where a map of names cost a node
// and a copy of the name each.
std::vector<Planned> plan(const Source& source, std::span<const std::uint32_t> chosen) {
  std::vector<Planned> planned;
  planned.reserve(chosen.size());
  std::vector<std::uint32_t> byName;
  byName.reserve(chosen.size());
  for (const std::uint32_t index : chosen) {
    const sorvel::DirectoryEntry& entry = source.entries[index];
    Planned p{index, PlannedName(sorvel::entryFileName(entry))};
    p.refusal = nameRefusal(p.name.view());
    if (p.refusal == Refusal::kNone && !sorvel::dataInBounds(entry, source.length)) {
      p.refusal = Refusal::kDataOutside;
    }
    if (p.refusal == Refusal::kNone) {
      byName.push_back(static_cast<std::uint32_t>(planned.size()));
    }
    planned.push_back(std::move(p));
  }
  // Where case is ignored, names that differ only in case are one file:
  // they are compared folded, and the later wins as for equal names.
  std::vector<std::string> folded;
  if constexpr (sorvel::kFileNamesIgnoreCase) {
    folded.reserve(planned.size());
    for (const Planned& p : planned) {
      folded.push_back(sorvel::foldCase(p.name.view()));
    }
  }
  const auto key = [&](std::uint32_t at) -> std::string_view {
    return sorvel::kFileNamesIgnoreCase ? std::string_view(folded[at]) : planned[at].name.view();
  };
  // Equal names keep their directory order: the last of each run wins.
  std::stable_sort(byName.begin(), byName.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < byName.size();) {
    std::size_t end = i + 1;
    while (end < byName.size() && key(byName[end]) == key(byName[i])) {
      ++end;
    }
    const std::uint32_t last = planned[byName[end - 1]].index;
    for (std::size_t j = i; j + 1 < end; ++j) {
      planned[byName[j]].superseded = true;
      planned[byName[j]].supersededBy = last;
    }
    i = end;
  }
  return planned;
}

enum class Standing { kNothing, kDirectory, kOther };

Standing whatStandsAt(int dirFd, const std::string& name) {
  struct stat status;
  if (dirFd < 0 || ::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return Standing::kNothing;
  }
  return S_ISDIR(status.st_mode) ? Standing::kDirectory : Standing::kOther;
}

// Makes the directory `path` and every missing parent.
void makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      throw Failure(quoteName(prefix), "cannot create the directory", errno);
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
Direct writeDirect(const Source& source, sorvel::EntryData* data, int target,
                   const std::string& name, const sorvel::DirectoryEntry& entry) {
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

  struct Job {
    std::size_t planned; // the entry's place in the plan
    Direct result;
    bool done = false;
    bool taken = false; // the run's thread has its outcome
  };

  // `jobs`: the entries to write straight under their names, in order;
  // those of odd blocks are this writer's.
  AheadWriter(const Source& source, int target, const std::vector<Planned>& planned,
              std::vector<Job> jobs)
      : source_(source), target_(target), planned_(planned), jobs_(std::move(jobs)) {
    if (source.image != nullptr) {
      data_.emplace(*source.image);
    }
    // The thread holds the interrupts: the handler runs on the run's own
    // thread, and the registry tells it what this one creates.
    const InterruptsHeld held;
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No thread: the run's own thread writes every entry.
      for (Job& job : jobs_) {
        job.done = true;
        job.result.kind = Direct::kNameTaken;
        job.result.error = ENOLCK;
      }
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
    for (const Job& job : jobs_) {
      if (job.done && !job.taken && job.result.kind == Direct::kWritten) {
        (void)::unlinkat(target_, planned_[job.planned].name.c_str(), 0);
      }
    }
  }

  static bool mine(std::size_t job) noexcept { return (job / kBlock) % 2 == 1; }

  // The outcome of job `job` (one of this writer's), once it is done.
  const Direct& take(std::size_t job) {
    std::unique_lock lock(mutex_);
    if (job / kBlock > reached_) {
      reached_ = job / kBlock;
      moved_.notify_all();
    }
    done_.wait(lock, [&] { return jobs_[job].done; });
    jobs_[job].taken = true;
    return jobs_[job].result;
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
  void work() {
    for (std::size_t job = kBlock; job < jobs_.size(); ++job) {
      if (!mine(job)) {
        job += kBlock - 1; // to the first job of the next block
        continue;
      }
      {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return stopping_ || job / kBlock <= reached_ + kLeadBlocks; });
        if (stopping_) {
          return;
        }
      }
      const Planned& p = planned_[jobs_[job].planned];
      Direct result = writeDirect(source_, data_ ? &*data_ : nullptr, target_, p.name.str(),
                                  source_.entries[p.index]);
      {
        const std::lock_guard lock(mutex_);
        jobs_[job].result = result;
        jobs_[job].done = true;
      }
      done_.notify_all();
    }
  }

  const Source& source_;
  int target_;
  const std::vector<Planned>& planned_;
  std::vector<Job> jobs_;
  std::optional<sorvel::EntryData> data_;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::condition_variable done_;
  std::atomic<std::size_t> reached_{0}; // the block the run's thread is in
  bool stopping_ = false;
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
    plannedList_ = plan(source_, request_.chosen);
    const std::vector<Planned>& planned = plannedList_;
    if (request_.order == Order::kByStep) {
      for (const Planned& p : planned) {
        if (p.refusal != Refusal::kNone && !tell(refused(p))) {
          return End::kStopped;
        }
      }
      for (const Planned& p : planned) {
        if (p.superseded && !tell(superseded(p))) {
          return End::kStopped;
        }
      }
    }
    target_ = request_.target();
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (const Planned& p : planned) {
      if (p.refusal == Refusal::kNone && !p.superseded) {
        ++entries;
        bytes += source_.entries[p.index].size;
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
    for (const Planned& p : planned) {
      if (p.refusal != Refusal::kNone || p.superseded) {
        if (request_.order == Order::kByEntry &&
            !tell(p.refusal != Refusal::kNone ? refused(p) : superseded(p))) {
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

  static Report base(const Planned& p, Outcome outcome) {
    Report report;
    report.index = p.index;
    report.name = p.name.view();
    report.outcome = outcome;
    return report;
  }
  static Report refused(const Planned& p) {
    Report report = base(p, Outcome::kRefused);
    report.refusal = p.refusal;
    return report;
  }
  static Report superseded(const Planned& p) {
    Report report = base(p, Outcome::kSuperseded);
    report.supersededBy = p.supersededBy;
    return report;
  }
  Report kept(const Planned& p) const {
    Report report = base(p, Outcome::kKept);
    if (request_.policy != Policy::kSkipExisting) {
      report.directoryStands = whatStandsAt(target_, p.name.str()) == Standing::kDirectory;
    }
    return report;
  }
  static Report failed(const Planned& p, int error) {
    Report report = base(p, Outcome::kFailed);
    report.error = error;
    return report;
  }

  Report forecast(const Planned& p) const {
    const Standing standing = whatStandsAt(target_, p.name.str());
    int error = creationError_;
    if (error == 0 && overwrite_ && standing == Standing::kOther) {
      error = replacementRefusal(target_, p.name.str());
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
    if (ahead_) {
      const std::size_t job = nextJob_;
      if (job < jobOf_.size() && jobOf_[job] == &p - planned_) {
        ++nextJob_;
        if (AheadWriter::mine(job)) {
          return ahead_->take(job);
        }
        ahead_->at(job);
      }
    }
    return writeDirect(source_, data_ ? &*data_ : nullptr, target_, p.name.str(), entry);
  }

  // The window over the archive's file, the staged writers for the large
  // entries and the ahead writer for many small ones, where the data comes
  // from an image.
  void prepareData(const std::vector<Planned>& planned) {
    if (source_.image == nullptr) {
      return;
    }
    data_.emplace(*source_.image);
    if (target_ < 0) {
      return;
    }
    const std::uint32_t stagedFrom =
        source_.image->wholeInMemory() ? UINT32_MAX : sorvel::stagingThreshold(target_);
    planned_ = planned.data();
    // Made at its size at once: grown step by step, it would hold the old
    // and the new array at the last step, half again as much.
    std::vector<AheadWriter::Job> jobs;
    jobs.reserve(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
      const Planned& p = planned[i];
      if (p.refusal == Refusal::kNone && !p.superseded &&
          source_.entries[p.index].size < stagedFrom) {
        jobs.push_back({i, {}, false, false});
      }
    }
    if (jobs.size() > AheadWriter::kBlock && std::thread::hardware_concurrency() >= 2) {
      jobOf_.reserve(jobs.size());
      for (const AheadWriter::Job& job : jobs) {
        jobOf_.push_back(static_cast<std::ptrdiff_t>(job.planned));
      }
      ahead_ = std::make_unique<AheadWriter>(source_, target_, planned, std::move(jobs));
    }
    if (source_.image->wholeInMemory()) {
      return;
    }
    std::vector<sorvel::StagedEntry> plan;
    for (const Planned& p : planned) {
      const sorvel::DirectoryEntry& entry = source_.entries[p.index];
      if (p.refusal == Refusal::kNone && !p.superseded && entry.size != 0 &&
          entry.size >= stagedFrom) {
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

  static Report copyFailed(const Planned& p, const DataCopy& copy) {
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
    const sorvel::DirectoryEntry& entry = source_.entries[p.index];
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
        observer_.archiveEnded(p.index, p.name.view());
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
        observer_.archiveEnded(p.index, p.name.view());
        return std::nullopt;
      }
      if (copy.sourceFailed) {
        return copyFailed(p, copy);
      }
      error = copy.error;
    }
    bool replaced = false;
    if (error == 0) {
      error = file.commit(p.name.str(), overwrite_, &replaced);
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
  std::vector<Planned> plannedList_;
  const Planned* planned_ = nullptr;
  std::vector<std::ptrdiff_t> jobOf_; // each ahead job's place in the plan
  std::size_t nextJob_ = 0;
  std::unique_ptr<AheadWriter> ahead_; // last: stopped first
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
  const auto open = [&path] {
    return sorvel::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  sorvel::UniqueFd fd = open();
  if (!fd.valid() && errno == ENOENT && missing != Missing::kFail) {
    if (missing == Missing::kForecast) {
      // A dry run fails where making the directory would.
      if (const MissingDirectory refusal = directoryCreationRefusal(path); refusal.error != 0) {
        throw Failure(quoteName(refusal.component), "cannot create the directory", refusal.error);
      }
      return fd;
    }
    makeDirectories(path);
    fd = open();
  }
  if (!fd.valid()) {
    throw Failure(quoteName(path), "", errno);
  }
  return fd;
}

} // namespace filpac::extraction
