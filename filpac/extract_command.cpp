// filpac extract on the library's extraction (filpac_extract_observed):
// the library decides and writes, filpac chooses the entries, shows the
// progress and says what happened in its own words.
#include "filpac/command_runs.h"

#include "filpac/archive_access.h"
#include "filpac/name_quoting.h"
#include "filpac/progress.h"
#include "system/name_patterns.h"
#include "system/standard_streams.h"
#include "system/unique_fd.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace filpac {
namespace {

// filpac's words for an entry whose data lies outside the archive, as the
// extraction refuses it.
constexpr std::string_view kDataOutside = "refused: its data lies outside the archive";

std::string subjectOf(std::uint32_t index, std::string_view name) {
  return name.empty() ? "entry " + std::to_string(index) : quoteName(name);
}

// The entries the operands choose, in directory order; each operand that
// chooses none is reported. An operand that is the name of an entry chooses
// that name only, so that a name holding "[", "*" or "?" is never also read
// as a pattern that picks other entries; any other operand is a shell
// pattern.
std::vector<Listed> selectEntries(const Invocation& invocation, std::string_view path,
                                  std::vector<Listed> entries, Context& context) {
  if (invocation.names.empty()) {
    return entries;
  }
  std::set<std::string, std::less<>> names;
  for (const Listed& entry : entries) {
    names.emplace(entry.name);
  }
  std::vector<bool> literal(invocation.names.size());
  for (std::size_t n = 0; n < invocation.names.size(); ++n) {
    literal[n] = names.contains(invocation.names[n]);
  }
  // A name proper is NUL terminated where the archive holds it.
  const auto matches = [&](std::size_t n, std::string_view name) {
    const std::string& operand = invocation.names[n];
    return literal[n] ? operand == name : sorvel::matchesPattern(operand.c_str(), name.data());
  };

  std::vector<Listed> selected;
  std::vector<bool> used(invocation.names.size(), false);
  for (const Listed& entry : entries) {
    bool chosen = false;
    for (std::size_t n = 0; n < invocation.names.size(); ++n) {
      if (matches(n, entry.name)) {
        used[n] = true;
        chosen = true;
      }
    }
    if (chosen) {
      selected.push_back(entry);
    }
  }
  for (std::size_t n = 0; n < invocation.names.size(); ++n) {
    if (!used[n]) {
      reportProblem(context, quoteName(invocation.names[n]), "not found in " + quoteName(path));
    }
  }
  return selected;
}

struct ErrorDeleter {
  void operator()(filpac_error* error) const noexcept { filpac_error_free(error); }
};
using ErrorObject = std::unique_ptr<filpac_error, ErrorDeleter>;

ErrorObject newError() {
  ErrorObject error(filpac_error_new());
  if (error == nullptr) {
    throw std::bad_alloc();
  }
  return error;
}

void toStandardOutput(const Invocation& invocation, std::string_view path, const Archive& archive,
                      const std::vector<Listed>& selected, Context& context) {
  const ErrorObject error = newError();
  for (const Listed& entry : selected) {
    if (entry.size == 0) {
      continue;
    }
    context.out.flush();
    if (context.out.error() != 0) {
      return; // the end of the run reports the lost output
    }
    if (filpac_copy_to_fd(archive.get(), entry.index, sorvel::kStandardOutput, error.get()) != 0) {
      switch (filpac_error_code(error.get())) {
      case FILPAC_E_DATA_OUTSIDE:
        reportProblem(context, subjectOf(entry.index, entry.name), kDataOutside);
        continue;
      case FILPAC_E_ENDED_EARLY:
        throw Failure(quoteName(path) + ": " + subjectOf(entry.index, entry.name),
                      filpac_code_text(FILPAC_E_ENDED_EARLY));
      case FILPAC_E_NO_MEMORY:
        throw std::bad_alloc();
      default:
        // A read or a write failed: standard output has lost data.
        context.out.fail(filpac_error_system(error.get()));
        return;
      }
    }
    if (invocation.verbose) {
      const std::string line = quoteName(entry.name) + "\n";
      (void)sorvel::writeAll(context.errFd, line.data(), line.size());
    }
  }
}

void say(Context& context, std::string_view text, std::string_view name) {
  std::string line(text);
  line += quoteName(name);
  line += '\n';
  context.out.write(line);
}

// filpac's messages for the outcomes the library tells, the progress line
// and the stop when no one reads standard output any more.
class Hooks {
public:
  Hooks(const Invocation& invocation, const Archive& archive, Context& context)
      : invocation_(invocation), archive_(archive), context_(context) {}

  filpac_extract_hooks hooks() noexcept {
    return {this, &Hooks::starting, &Hooks::next, &Hooks::outcome};
  }

  // The entry whose data the archive ended before, if it did.
  std::optional<std::uint32_t> ended() const noexcept { return ended_; }

  void finish() {
    if (progress_) {
      progress_->clear();
    }
  }

private:
  static void starting(void* self, std::uint64_t entries, std::uint64_t bytes) noexcept {
    static_cast<Hooks*>(self)->start(entries, bytes);
  }
  static int next(void* self, std::uint64_t entriesDone, std::uint64_t bytesDone) noexcept {
    return static_cast<Hooks*>(self)->advance(entriesDone, bytesDone) ? 0 : 1;
  }
  static int outcome(void* self, const filpac_outcome* outcome) noexcept {
    // What a hook raises cannot cross the library: it stops the run, and
    // the failure is raised again once the library has returned.
    Hooks& hooks = *static_cast<Hooks*>(self);
    try {
      hooks.tell(*outcome);
      return 0;
    } catch (...) {
      hooks.failure_ = std::current_exception();
      return 1;
    }
  }

  void start(std::uint64_t entries, std::uint64_t bytes) noexcept {
    try {
      progress_.emplace(context_.errFd, context_.errIsTerminal && !invocation_.dryRun, entries,
                        bytes);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  bool advance(std::uint64_t entriesDone, std::uint64_t bytesDone) noexcept {
    if (failure_ || outputReaderGone(context_)) {
      return false; // no one reads the names any more: the run stops here
    }
    if (progress_) {
      progress_->update(entriesDone, bytesDone);
    }
    return true;
  }

  void tell(const filpac_outcome& outcome) {
    const std::uint32_t index = outcome.index;
    const std::string_view name = nameOf(archive_, index);
    switch (outcome.event) {
    case FILPAC_FAILED:
      if (outcome.code == FILPAC_E_ENDED_EARLY) {
        ended_ = index;
      } else if (outcome.code == FILPAC_E_SYSTEM) {
        problem(index, name, withReason("cannot write", outcome.system));
      } else {
        reportProblem(context_, subjectOf(index, name), outcome.message);
      }
      break;
    case FILPAC_SUPERSEDED:
      // Where the file system ignores case (Windows), names that differ
      // only in case are one name too, and the warning says which it was.
      reportWarning(context_, subjectOf(index, name),
                    "entry " + std::to_string(index) + " is replaced by entry " +
                        std::to_string(outcome.superseded_by) + " of the same name" +
                        (nameOf(archive_, outcome.superseded_by) == name ? "" : " but for case"));
      break;
    case FILPAC_KEPT:
      if (invocation_.existing != ExistingPolicy::kSkip) {
        problem(index, name,
                outcome.directory_stands != 0 ? "a directory stands at this name, not replaced"
                                              : "exists, not replaced (use --overwrite)");
      }
      break;
    case FILPAC_WRITTEN:
    case FILPAC_REPLACED:
      if (invocation_.dryRun) {
        say(context_, outcome.event == FILPAC_WRITTEN ? "would write " : "would replace ", name);
      } else if (invocation_.verbose) {
        if (progress_) {
          progress_->clear();
        }
        say(context_, "", name);
        context_.out.flush();
      }
      break;
    }
  }

  void problem(std::uint32_t index, std::string_view name, const std::string& what) {
    if (progress_) {
      progress_->clear();
    }
    reportProblem(context_, subjectOf(index, name), what);
  }

public:
  // A failure raised while the library ran, raised again.
  void raiseFailure() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

private:
  const Invocation& invocation_;
  const Archive& archive_;
  Context& context_;
  std::optional<Progress> progress_;
  std::optional<std::uint32_t> ended_;
  std::exception_ptr failure_;
};

filpac_policy policyOf(ExistingPolicy existing) {
  switch (existing) {
  case ExistingPolicy::kOverwrite:
    return FILPAC_OVERWRITE;
  case ExistingPolicy::kSkip:
    return FILPAC_SKIP_EXISTING;
  case ExistingPolicy::kRefuse:
    break;
  }
  return FILPAC_NO_CLOBBER;
}

} // namespace

void runExtract(const Invocation& invocation, Context& context) {
  const std::string& path = invocation.archives.at(0);
  const Archive archive = openArchive(path);
  if (archive.truncated()) {
    reportProblem(context, quoteName(path), truncationText(archive));
  }
  // Without NAMEs every entry is extracted: the library is given no list
  // (which chooses them all), and no list of them is made here.
  const bool all = invocation.names.empty() && !invocation.toStdout;
  std::vector<std::uint32_t> chosen;
  if (!all) {
    const std::vector<Listed> selected =
        selectEntries(invocation, path, listEntries(archive), context);
    if (invocation.toStdout) {
      toStandardOutput(invocation, path, archive, selected, context);
      return;
    }
    chosen.reserve(selected.size());
    for (const Listed& entry : selected) {
      chosen.push_back(entry.index);
    }
  }
  // Every refusal and superseded entry is told before the target directory
  // is opened (made when missing; a dry run only forecasts it).
  const unsigned flags = unsigned{FILPAC_EXTRACT_BY_STEP} |
                         unsigned{FILPAC_EXTRACT_MAKE_DIRECTORY} |
                         (invocation.dryRun ? unsigned{FILPAC_EXTRACT_DRY_RUN} : 0u);
  Hooks hooks(invocation, archive, context);
  const filpac_extract_hooks table = hooks.hooks();
  const ErrorObject error = newError();
  const std::string directory = invocation.directory;
  // No list at all would choose every entry; operands that choose none
  // give an empty one.
  static constexpr std::uint32_t kNone = 0;
  const std::int64_t result = filpac_extract_observed(
      archive.get(), directory.c_str(), all ? nullptr : (chosen.empty() ? &kNone : chosen.data()),
      chosen.size(), policyOf(invocation.existing), flags, &table, error.get());
  hooks.finish();
  hooks.raiseFailure();
  if (result >= 0) {
    return;
  }
  switch (filpac_error_code(error.get())) {
  case FILPAC_E_CALLBACK:
    return; // stopped: no one reads standard output any more
  case FILPAC_E_NO_MEMORY:
    throw std::bad_alloc();
  case FILPAC_E_ENDED_EARLY:
    if (const std::optional<std::uint32_t> index = hooks.ended()) {
      throw Failure(quoteName(path) + ": " + subjectOf(*index, nameOf(archive, *index)),
                    filpac_code_text(FILPAC_E_ENDED_EARLY));
    }
    break;
  default:
    break;
  }
  // The target directory could not be opened or made: the library's
  // message names it as filpac does.
  throw Failure::complete(filpac_error_message(error.get()), filpac_error_system(error.get()));
}

} // namespace filpac
