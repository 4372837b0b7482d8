#include "extraction/extraction.h"

#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/errors.h"
#include "filpac/diagnostics.h"
#include "filpac/file_placement.h"
#include "filpac/interrupts.h"
#include "filpac/name_quoting.h"
#include "filpac/placement_forecast.h"
#include "unpack/entry_data.h"
#include "unpack/staged_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac::extraction {
namespace {

// What the plan decided for one chosen entry before anything is written.
struct Planned {
  std::uint32_t index;
  std::string name;
  Refusal refusal = Refusal::kNone;
  bool superseded = false;
  std::uint32_t supersededBy = 0;
};

// Refusals first, then of the entries that remain under one name the last
// one wins.
std::vector<Planned> plan(const Source& source, std::span<const std::uint32_t> chosen) {
  std::vector<Planned> planned;
  planned.reserve(chosen.size());
  std::map<std::string, std::size_t, std::less<>> lastWithName;
  for (const std::uint32_t index : chosen) {
    const sorvel::DirectoryEntry& entry = source.entries[index];
    Planned p{index, std::string(sorvel::entryFileName(entry))};
    p.refusal = nameRefusal(p.name);
    if (p.refusal == Refusal::kNone && !sorvel::dataInBounds(entry, source.length)) {
      p.refusal = Refusal::kDataOutside;
    }
    if (p.refusal == Refusal::kNone) {
      lastWithName[p.name] = planned.size();
    }
    planned.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    Planned& p = planned[i];
    if (p.refusal != Refusal::kNone) {
      continue;
    }
    const std::size_t last = lastWithName.find(p.name)->second;
    if (last != i) {
      p.superseded = true;
      p.supersededBy = planned[last].index;
    }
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

// One run: the plan carried out against the target.
class Run {
public:
  Run(const Source& source, const Request& request, Observer& observer)
      : source_(source), request_(request), observer_(observer),
        overwrite_(request.policy == Policy::kOverwrite) {}

  End go() {
    const std::vector<Planned> planned = plan(source_, request_.chosen);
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
    report.name = p.name;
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
      report.directoryStands = whatStandsAt(target_, p.name) == Standing::kDirectory;
    }
    return report;
  }
  static Report failed(const Planned& p, int error) {
    Report report = base(p, Outcome::kFailed);
    report.error = error;
    return report;
  }

  Report forecast(const Planned& p) const {
    const Standing standing = whatStandsAt(target_, p.name);
    int error = creationError_;
    if (error == 0 && overwrite_ && standing == Standing::kOther) {
      error = replacementRefusal(target_, p.name);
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

  // The window over the archive's file and the staged writers for the
  // large entries to be written, where the data comes from an image.
  void prepareData(const std::vector<Planned>& planned) {
    if (source_.image == nullptr) {
      return;
    }
    data_.emplace(*source_.image);
    if (source_.image->wholeInMemory() || target_ < 0) {
      return;
    }
    const std::uint32_t stagedFrom = sorvel::stagingThreshold(target_);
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
    if (!data_) {
      return source_.copy(entry, fd);
    }
    try {
      data_->copyTo(fd, entry.offset, entry.size);
    } catch (const sorvel::WriteException& failure) {
      return {failure.errorCode()};
    } catch (const sorvel::FileException& failure) {
      return {failure.errorCode(), failure.errorCode() == ENODATA};
    }
    return {};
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
      // Created straight under its name: what stands there is not looked
      // at first, the exclusive creation decides. Only a replacement goes
      // through a temporary.
      CreationGuard guard;
      sorvel::UniqueFd file(guard.create(target_, p.name.c_str()));
      if (file.valid()) {
        if (entry.size != 0) {
          const DataCopy copy = copyData(entry, file.get());
          if (copy.archiveEnded) {
            file.reset();
            guard.remove();
            observer_.archiveEnded(p.index, p.name);
            return std::nullopt;
          }
          if (copy.error != 0 || copy.sourceFailed) {
            return copyFailed(p, copy); // the guard removes the name
          }
        }
        // Some file systems report a failed write only here.
        if (const int error = file.close(); error != 0) {
          return failed(p, error);
        }
        guard.keep();
        return written(p, entry, false);
      }
      // Something stands at the name, or the registry is full: the entry
      // goes the way it always could, which also meets what the name
      // hides (a directory that takes no new file refuses it, as a dry
      // run forecasts, before the name is looked at).
      if (const int error = errno; error != EEXIST && error != ENOLCK) {
        return failed(p, error);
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
        observer_.archiveEnded(p.index, p.name);
        return std::nullopt;
      }
      if (copy.sourceFailed) {
        return copyFailed(p, copy);
      }
      error = copy.error;
    }
    bool replaced = false;
    if (error == 0) {
      error = file.commit(p.name, overwrite_, &replaced);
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
