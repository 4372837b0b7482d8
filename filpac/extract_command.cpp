#include "filpac/extract_command.h"

#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "extraction/extraction.h"
#include "filpac/archive_source.h"
#include "filpac/name_quoting.h"
#include "filpac/progress.h"

#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

struct Selected {
  std::uint32_t index;
  sorvel::DirectoryEntry entry;
  std::string name; // the file name, bytes before the first NUL
};

std::string subjectOf(const Selected& selected) {
  return selected.name.empty() ? "entry " + std::to_string(selected.index)
                               : quoteName(selected.name);
}

// The entries the operands choose, in directory order; each operand that
// chooses none is reported. An operand that is the name of an entry chooses
// that name only, so that a name holding "[", "*" or "?" is never also read
// as a pattern that picks other entries; any other operand is a shell
// pattern.
std::vector<Selected> selectEntries(const Invocation& invocation, const LoadedArchive& archive,
                                    const std::vector<sorvel::DirectoryEntry>& entries,
                                    Context& context) {
  std::set<std::string, std::less<>> names;
  for (const sorvel::DirectoryEntry& entry : entries) {
    names.emplace(sorvel::entryFileName(entry));
  }
  std::vector<bool> literal(invocation.names.size());
  for (std::size_t n = 0; n < invocation.names.size(); ++n) {
    literal[n] = names.contains(invocation.names[n]);
  }
  const auto matches = [&](std::size_t n, const std::string& name) {
    const std::string& operand = invocation.names[n];
    return literal[n] ? operand == name : ::fnmatch(operand.c_str(), name.c_str(), 0) == 0;
  };

  std::vector<Selected> selected;
  std::vector<bool> used(invocation.names.size(), false);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const std::string name(sorvel::entryFileName(entries[i]));
    bool chosen = invocation.names.empty();
    for (std::size_t n = 0; n < invocation.names.size(); ++n) {
      if (matches(n, name)) {
        used[n] = true;
        chosen = true;
      }
    }
    if (chosen) {
      selected.push_back({i, entries[i], name});
    }
  }
  for (std::size_t n = 0; n < invocation.names.size(); ++n) {
    if (!used[n]) {
      reportProblem(context, quoteName(invocation.names[n]),
                    "not found in " + quoteName(archive.path));
    }
  }
  return selected;
}

void toStandardOutput(const Invocation& invocation, const LoadedArchive& archive,
                      const std::vector<Selected>& selected, Context& context) {
  for (const Selected& s : selected) {
    if (s.entry.size == 0) {
      continue;
    }
    if (!sorvel::dataInBounds(s.entry, archive.length())) {
      reportProblem(context, subjectOf(s),
                    extraction::refusalText(extraction::Refusal::kDataOutside));
      continue;
    }
    context.out.flush();
    if (context.out.error() != 0) {
      return; // the end of the run reports the lost output
    }
    if (const EntryCopy copy = writeEntryData(archive, s.entry, STDOUT_FILENO); copy.error != 0) {
      if (copy.archiveEnded) {
        throw Failure(quoteName(archive.path) + ": " + subjectOf(s), kArchiveEndedEarly);
      }
      context.out.fail(copy.error);
      return;
    }
    if (invocation.verbose) {
      const std::string line = quoteName(s.name) + "\n";
      (void)sorvel::writeAll(context.errFd, line.data(), line.size());
    }
  }
}

void say(Context& context, std::string_view text, const std::string& name) {
  std::string line(text);
  line += quoteName(name);
  line += '\n';
  context.out.write(line);
}

// filpac's messages for the outcomes of the extraction engine, the
// progress line and the stop when no one reads standard output any more.
class CommandObserver : public extraction::Observer {
public:
  CommandObserver(const Invocation& invocation, const LoadedArchive& archive, Context& context)
      : invocation_(invocation), archive_(archive), context_(context) {}

  void starting(std::uint64_t entries, std::uint64_t bytes) override {
    progress_.emplace(context_.errFd, context_.errIsTerminal && !invocation_.dryRun, entries,
                      bytes);
  }

  bool next(std::uint64_t entriesDone, std::uint64_t bytesDone) override {
    if (outputReaderGone(context_)) {
      return false; // no one reads the names any more: the run stops here
    }
    progress_->update(entriesDone, bytesDone);
    return true;
  }

  bool report(const extraction::Report& report) override {
    using extraction::Outcome;
    const std::string name(report.name);
    switch (report.outcome) {
    case Outcome::kRefused:
      reportProblem(context_, subjectOf(report.index, name),
                    extraction::refusalText(report.refusal));
      break;
    case Outcome::kSuperseded:
      reportWarning(context_, subjectOf(report.index, name),
                    "entry " + std::to_string(report.index) + " is replaced by entry " +
                        std::to_string(report.supersededBy) + " of the same name");
      break;
    case Outcome::kKept:
      if (invocation_.existing != ExistingPolicy::kSkip) {
        problem(report.index, name,
                report.directoryStands ? "a directory stands at this name, not replaced"
                                       : "exists, not replaced (use --overwrite)");
      }
      break;
    case Outcome::kFailed:
      problem(report.index, name, withReason("cannot write", report.error));
      break;
    case Outcome::kWritten:
    case Outcome::kReplaced:
      if (invocation_.dryRun) {
        say(context_, report.outcome == Outcome::kWritten ? "would write " : "would replace ",
            name);
      } else if (invocation_.verbose) {
        progress_->clear();
        say(context_, "", name);
        context_.out.flush();
      }
      break;
    }
    return true;
  }

  void archiveEnded(std::uint32_t index, std::string_view name) override {
    progress_->clear();
    throw Failure(quoteName(archive_.path) + ": " + subjectOf(index, std::string(name)),
                  kArchiveEndedEarly);
  }

  void finish() {
    if (progress_) {
      progress_->clear();
    }
  }

private:
  static std::string subjectOf(std::uint32_t index, const std::string& name) {
    return name.empty() ? "entry " + std::to_string(index) : quoteName(name);
  }
  void problem(std::uint32_t index, const std::string& name, const std::string& what) {
    progress_->clear();
    reportProblem(context_, subjectOf(index, name), what);
  }

  const Invocation& invocation_;
  const LoadedArchive& archive_;
  Context& context_;
  std::optional<Progress> progress_;
};

extraction::Policy policyOf(ExistingPolicy existing) {
  switch (existing) {
  case ExistingPolicy::kOverwrite:
    return extraction::Policy::kOverwrite;
  case ExistingPolicy::kSkip:
    return extraction::Policy::kSkipExisting;
  case ExistingPolicy::kRefuse:
    break;
  }
  return extraction::Policy::kNoClobber;
}

} // namespace

void runExtract(const Invocation& invocation, Context& context) {
  const LoadedArchive archive = loadArchive(invocation.archives.at(0));
  const Directory directory = readDirectory(archive.bytes());
  if (directory.state == DirectoryState::kTooShort ||
      directory.state == DirectoryState::kNoSignature) {
    throw Failure(quoteName(archive.path), directoryProblem(directory));
  }
  if (directory.state == DirectoryState::kTruncated) {
    reportProblem(context, quoteName(archive.path), directoryProblem(directory));
  }
  const std::vector<Selected> selected =
      selectEntries(invocation, archive, directory.entries, context);
  if (invocation.toStdout) {
    toStandardOutput(invocation, archive, selected, context);
    return;
  }

  std::vector<std::uint32_t> chosen;
  chosen.reserve(selected.size());
  for (const Selected& s : selected) {
    chosen.push_back(s.index);
  }
  const extraction::Source source{archive.length(), directory.entries,
                                  [&archive](const sorvel::DirectoryEntry& entry, int fd) {
                                    const EntryCopy copy = writeEntryData(archive, entry, fd);
                                    return extraction::DataCopy{copy.error, copy.archiveEnded};
                                  },
                                  &archive.image};
  sorvel::UniqueFd target;
  extraction::Request request;
  request.chosen = chosen;
  request.policy = policyOf(invocation.existing);
  request.dryRun = invocation.dryRun;
  request.order = extraction::Order::kByStep;
  request.target = [&] {
    target = extraction::openTarget(invocation.directory, invocation.dryRun
                                                              ? extraction::Missing::kForecast
                                                              : extraction::Missing::kMake);
    return target.get();
  };
  CommandObserver observer(invocation, archive, context);
  (void)extraction::extract(source, request, observer);
  observer.finish();
}

} // namespace filpac
