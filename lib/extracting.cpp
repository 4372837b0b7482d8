// The C interface: extracting, on the extraction engine that filpac extract
// uses too (extraction/extraction.h). This file only gives the engine the
// way to the data (lib/entry_copy.h), and turns its outcomes into the
// events, codes and messages of the interface.
#include "extraction/extraction.h"
#include "lib/archive_handle.h"
#include "lib/entry_copy.h"
#include "lib/error_slot.h"

#include "filpac/archive_source.h"
#include "filpac/diagnostics.h"
#include "filpac/interrupts.h"
#include "filpac/name_quoting.h"
#include "system/file_access.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using filpac::library::guarded;
using filpac::library::LibraryError;
namespace extraction = filpac::extraction;

// The engine's outcomes as the interface's events, for the caller's
// observer; it also counts the entries that failed.
class EventObserver : public extraction::Observer {
public:
  // Keeps a reference to the archive and the bare pointers, so all of them must outlive the
  // extraction. The entry points pass either a plain observer or hooks, and any of these may be
  // null.
  EventObserver(const filpac_archive& archive, filpac_policy policy, filpac_extract_fn observer,
                void* context, const filpac_extract_hooks* hooks = nullptr)
      : archive_(archive), policy_(policy), observer_(observer), context_(context), hooks_(hooks) {}

  void starting(std::uint64_t entries, std::uint64_t bytes) override {
    if (hooks_ != nullptr && hooks_->starting != nullptr) {
      hooks_->starting(hooks_->context, entries, bytes);
    }
  }

  // Only a nonzero answer from the hook stops the extraction. Without the hook the engine is told
  // to go on.
  bool next(std::uint64_t entriesDone, std::uint64_t bytesDone) override {
    if (hooks_ != nullptr && hooks_->next != nullptr &&
        hooks_->next(hooks_->context, entriesDone, bytesDone) != 0) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Works out the event, code and message first, then counts the entry, then tells the caller. A
  // false result asks the engine to stop, which run() reports as FILPAC_E_CALLBACK.
  bool report(const extraction::Report& report) override {
    using extraction::Outcome;
    filpac_event event = FILPAC_WRITTEN;
    filpac_code code = FILPAC_OK;
    std::string message;
    switch (report.outcome) {
    case Outcome::kWritten:
      break;
    case Outcome::kReplaced:
      event = FILPAC_REPLACED;
      break;
    case Outcome::kSuperseded:
      event = FILPAC_SUPERSEDED;
      break;
    case Outcome::kKept:
      event = FILPAC_KEPT;
      // Under FILPAC_SKIP_EXISTING a kept file is what was asked for, so its code stays FILPAC_OK.
      // Under the other policies the same outcome carries FILPAC_E_EXISTS.
      if (policy_ != FILPAC_SKIP_EXISTING) {
        code = FILPAC_E_EXISTS;
        message = report.directoryStands ? "a directory stands at this name, not replaced"
                                         : "exists, not replaced";
      }
      break;
    case Outcome::kRefused:
      event = FILPAC_FAILED;
      code = report.refusal == extraction::Refusal::kDataOutside ? FILPAC_E_DATA_OUTSIDE
                                                                 : FILPAC_E_BAD_NAME;
      message = extraction::refusalText(report.refusal);
      break;
    case Outcome::kFailed:
      event = FILPAC_FAILED;
      // A failure of the caller's own read function has no error number to explain it, so it gets
      // a fixed text and a code apart from write errors.
      if (report.sourceFailed) {
        code = FILPAC_E_CALLBACK;
        message = "cannot read: the caller's read function failed";
      } else {
        code = FILPAC_E_SYSTEM;
        message = filpac::withReason("cannot write", report.error);
      }
      break;
    }
    // Counts by code, not by event: a file kept under FILPAC_NO_CLOBBER adds one although its
    // event is FILPAC_KEPT, and one kept under FILPAC_SKIP_EXISTING adds nothing.
    if (code != FILPAC_OK) {
      ++failed_;
    }
    // The message belongs to this call, so the observer must copy the text if it wants it later.
    // It is an empty string, not null, when there is nothing to say.
    if (observer_ != nullptr &&
        observer_(context_, report.index, event, code, message.c_str()) != 0) {
      stopped_ = true;
      return false;
    }
    if (hooks_ != nullptr && hooks_->outcome != nullptr) {
      // The record and its message live only until the hook returns. The error number is filled in
      // for kFailed alone and is 0 for the other outcomes, refusals included.
      const filpac_outcome outcome{report.index,
                                   event,
                                   code,
                                   report.outcome == extraction::Outcome::kFailed ? report.error
                                                                                  : 0,
                                   message.c_str(),
                                   report.supersededBy,
                                   report.directoryStands ? 1 : 0};
      if (hooks_->outcome(hooks_->context, &outcome) != 0) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  // Ends the whole extraction by throwing, unlike report(), which settles one entry. The outcome
  // hook is told first and its answer is ignored, since nothing follows. The thrown text reads
  // like "LABEL: entry 3 NAME: REASON", without the name when it is empty.
  void archiveEnded(std::uint32_t index, std::string_view name) override {
    if (hooks_ != nullptr && hooks_->outcome != nullptr) {
      const filpac_outcome outcome{
          index, FILPAC_FAILED, FILPAC_E_ENDED_EARLY, ENODATA, filpac::kArchiveEndedEarly.data(), 0,
          0};
      (void)hooks_->outcome(hooks_->context, &outcome);
    }
    std::string message = archive_.label;
    message += ": entry ";
    message += std::to_string(index);
    if (!name.empty()) {
      message += ' ';
      message += filpac::quoteName(name);
    }
    message += ": ";
    message += filpac::kArchiveEndedEarly;
    throw LibraryError(FILPAC_E_ENDED_EARLY, ENODATA, message);
  }

  std::int64_t failed() const noexcept { return failed_; }
  bool stopped() const noexcept { return stopped_; }

private:
  const filpac_archive& archive_;
  filpac_policy policy_;
  filpac_extract_fn observer_;
  void* context_;
  const filpac_extract_hooks* hooks_;
  std::int64_t failed_ = 0;
  bool stopped_ = false;
};

// The chosen entries in directory order, each once; none for null, which
// chooses every entry without a list of them.
std::vector<std::uint32_t> chosenEntries(const filpac_archive& archive, const uint32_t* indexes,
                                         size_t count) {
  const auto entries = static_cast<std::uint32_t>(archive.entries.size());
  std::vector<std::uint32_t> chosen;
  if (indexes == nullptr) {
    return chosen;
  }
  chosen.assign(indexes, indexes + count);
  // Every index is checked before the engine starts, so one bad index refuses the whole call. With
  // 5 entries the last valid index is 4, and 5 is refused.
  for (const std::uint32_t index : chosen) {
    if (index >= entries) {
      throw LibraryError(FILPAC_E_INVALID, 0,
                         "entry " + std::to_string(index) + ": no such entry (the archive has " +
                             std::to_string(entries) + ")");
    }
  }
  // unique() drops only neighbouring repeats, so the sort must come first: 4, 1, 4 becomes 1, 4, 4
  // and then 1, 4. An entry named twice is thus extracted once.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

extraction::Policy policyOf(filpac_policy policy) {
  switch (policy) {
  case FILPAC_NO_CLOBBER:
    return extraction::Policy::kNoClobber;
  case FILPAC_OVERWRITE:
    return extraction::Policy::kOverwrite;
  case FILPAC_SKIP_EXISTING:
    return extraction::Policy::kSkipExisting;
  }
  // The switch has no default, so a number from C that is no policy ends here and fails the call.
  throw LibraryError(FILPAC_E_INVALID, 0, "unknown policy " + std::to_string(policy));
}

constexpr unsigned kKnownFlags =
    unsigned{FILPAC_EXTRACT_DRY_RUN | FILPAC_EXTRACT_MAKE_DIRECTORY} | FILPAC_EXTRACT_BY_STEP;

// The extraction, into the directory `target` gives.
std::int64_t run(const filpac_archive* archive, const std::function<int()>& target,
                 const uint32_t* indexes, size_t count, filpac_policy policy, unsigned flags,
                 filpac_extract_fn observer, void* context,
                 const filpac_extract_hooks* hooks = nullptr) {
  if (archive == nullptr) {
    throw LibraryError(FILPAC_E_INVALID, 0, "filpac_extract: no archive");
  }
  // A bit outside the known ones fails the call rather than being ignored, so a new flag must also
  // be added to kKnownFlags.
  if ((flags & ~kKnownFlags) != 0) {
    throw LibraryError(FILPAC_E_INVALID, 0, "filpac_extract: unknown flags");
  }
  const std::vector<std::uint32_t> chosen = chosenEntries(*archive, indexes, count);
  extraction::Source source{archive->length, archive->entries,
                            [archive](const sorvel::DirectoryEntry& entry, int fd) {
                              return filpac::library::copyEntry(*archive, entry, fd);
                            }};
  if (archive->source == filpac_archive::Source::kImage) {
    // The engine reads the file itself: the window, the kernel copies and
    // the staged writers.
    source.image = &archive->image;
  }
  extraction::Request request;
  request.chosen = chosen;
  // The chosen list is empty both for null indexes and for a count of 0, and this tells them
  // apart: null takes every entry, a count of 0 takes none.
  request.everyEntry = indexes == nullptr;
  request.policy = policyOf(policy);
  request.dryRun = (flags & FILPAC_EXTRACT_DRY_RUN) != 0;
  request.order = (flags & FILPAC_EXTRACT_BY_STEP) != 0 ? extraction::Order::kByStep
                                                        : extraction::Order::kByEntry;
  // Handed on as a function, not a descriptor, so that the checks above and the engine's refusals
  // can come before the directory is opened or made.
  request.target = target;
  EventObserver events(*archive, policy, observer, context, hooks);
  // A stop becomes an exception, so the caller gets -1 and FILPAC_E_CALLBACK instead of the count
  // of failed entries.
  if (extraction::extract(source, request, events) == extraction::End::kStopped) {
    throw LibraryError(FILPAC_E_CALLBACK, 0, "the observer stopped the extraction");
  }
  // Entries that failed do not make the call itself fail: 3 here means that three carried a code
  // other than FILPAC_OK, and the caller's error object is not set for them. -1 is left for calls
  // that ended by an exception.
  return events.failed();
}

// An extraction into the directory at `directory`, opened (or made, or
// only forecast in a dry run) once every refusal has been told.
std::int64_t runAtPath(const filpac_archive* archive, const char* directory,
                       const uint32_t* indexes, size_t count, filpac_policy policy, unsigned flags,
                       filpac_extract_fn observer, void* context,
                       const filpac_extract_hooks* hooks) {
  if (directory == nullptr) {
    throw LibraryError(FILPAC_E_INVALID, 0, "filpac_extract: no directory");
  }
  const bool dryRun = (flags & FILPAC_EXTRACT_DRY_RUN) != 0;
  // Without FILPAC_EXTRACT_MAKE_DIRECTORY a missing directory is a failure, in a dry run too. With
  // the flag, a dry run only forecasts the directory and a real run makes it.
  const extraction::Missing missing = (flags & FILPAC_EXTRACT_MAKE_DIRECTORY) == 0
                                          ? extraction::Missing::kFail
                                      : dryRun ? extraction::Missing::kForecast
                                               : extraction::Missing::kMake;
  // Declared outside the function below so that the descriptor stays open until run() returns.
  // Held inside it, it would be closed before the engine could use the number returned.
  sorvel::UniqueFd target;
  const std::string path(directory);
  return run(
      archive,
      [&] {
        target = extraction::openTarget(path, missing);
        return target.get();
      },
      indexes, count, policy, flags, observer, context, hooks);
}

} // namespace

extern "C" {

int64_t filpac_extract(const filpac_archive* archive, const char* directory,
                       const uint32_t* indexes, size_t count, filpac_policy policy, unsigned flags,
                       filpac_extract_fn observer, void* context, filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    return runAtPath(archive, directory, indexes, count, policy, flags, observer, context, nullptr);
  });
}

int64_t filpac_extract_at(const filpac_archive* archive, int directory_fd, const uint32_t* indexes,
                          size_t count, filpac_policy policy, unsigned flags,
                          filpac_extract_fn observer, void* context, filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    if (directory_fd < 0) {
      throw LibraryError(FILPAC_E_INVALID, 0, "filpac_extract_at: no directory descriptor");
    }
    sorvel::FileStatus status;
    // The descriptor is checked before run() looks at the archive, flags and indexes, so a bad
    // descriptor is the failure reported when several things are wrong.
    if (const int errorCode = sorvel::fileStatus(directory_fd, status)) {
      throw LibraryError(FILPAC_E_SYSTEM, errorCode,
                         filpac::withReason("the target directory", errorCode));
    }
    // No system call failed here, but ENOTDIR is set by hand so that the caller gets an error
    // number and its usual text.
    if (status.kind != sorvel::FileStatus::Kind::kDirectory) {
      throw LibraryError(FILPAC_E_SYSTEM, ENOTDIR,
                         filpac::withReason("the target directory", ENOTDIR));
    }
    // The descriptor is passed as a plain number and not closed here, so it stays the caller's.
    // FILPAC_EXTRACT_MAKE_DIRECTORY is accepted but changes nothing, as only runAtPath reads it.
    return run(
        archive, [directory_fd] { return directory_fd; }, indexes, count, policy, flags, observer,
        context);
  });
}

int64_t filpac_extract_observed(const filpac_archive* archive, const char* directory,
                                const uint32_t* indexes, size_t count, filpac_policy policy,
                                unsigned flags, const filpac_extract_hooks* hooks,
                                filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    // The hooks take the place of the plain observer, which is null here, so each outcome is told
    // once. Null hooks are allowed: the extraction then runs untold and only the count comes back.
    return runAtPath(archive, directory, indexes, count, policy, flags, nullptr, nullptr, hooks);
  });
}

void filpac_remove_temporaries_on_interrupt(void) {
  filpac::removeTemporariesOnInterrupt();
}

} // extern "C"
