#include "filpac/create_command.h"

#include "common/errors.h"
#include "common/unique_fd.h"
#include "filpac/archive_builder.h"
#include "filpac/archive_target.h"
#include "filpac/file_operands.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filpac {
namespace {

using sorvel::UniqueFd;

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

// How many descriptors the FILEs may keep open from their check to their
// copy, after raising the soft limit as far as the hard one allows; the
// rest are opened again for the copy.
std::size_t descriptorsToKeep(std::size_t files) {
  constexpr rlim_t kSpare = 64; // standard streams, directories, the archive
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  const rlim_t wanted = static_cast<rlim_t>(files) + kSpare;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    return files;
  }
  return limit.rlim_cur > kSpare ? std::min<std::size_t>(files, limit.rlim_cur - kSpare) : 0;
}

// The FILEs as found, and the descriptors kept open for their copy (one
// per FILE, not valid where it was closed again or never opened).
struct Inspection {
  std::vector<InputFile> inputs;
  std::vector<UniqueFd> open;
};

// Finds each FILE (findFile), opening as many as may stay open.
Inspection inspectInputs(int directoryFd, std::span<const std::string> files) {
  Inspection inspection;
  std::vector<InputFile>& inputs = inspection.inputs;
  inputs.reserve(files.size());
  inspection.open.resize(files.size());
  const std::size_t keep = descriptorsToKeep(files.size());
  for (const std::string& path : files) {
    InputFile input;
    input.path = path;
    input.name = archiveNameOf(path);
    FoundFile found = findFile(directoryFd, path.c_str(), inputs.size() < keep);
    input.unusable = found.unusable;
    inspection.open[inputs.size()] = std::move(found.fd);
    if (S_ISREG(found.status.st_mode)) {
      const FileStamp stamp = stampOf(found.status);
      input.size = stamp.size;
      input.device = stamp.device;
      input.inode = stamp.inode;
      input.modified = stamp.modified;
      input.changed = stamp.changed;
    }
    inputs.push_back(input);
  }
  return inspection;
}

FileStamp stampOf(const InputFile& input) noexcept {
  FileStamp stamp;
  stamp.size = input.size;
  stamp.device = input.device;
  stamp.inode = input.inode;
  stamp.modified = input.modified;
  stamp.changed = input.changed;
  return stamp;
}

void report(Context& context, const std::vector<Refusal>& refusals) {
  for (const Refusal& refusal : refusals) {
    reportProblem(context, quoteName(refusal.subject), refusal.reason);
  }
}

} // namespace

void runCreate(const Invocation& invocation, Context& context) {
  const std::string& archive = invocation.archives.at(0);
  const bool toStdout = archive == "-";
  // Archive data shown on a terminal is noise that can also drive it. As
  // tar does, a terminal is refused before any FILE is looked at.
  if (toStdout && ::isatty(STDOUT_FILENO) == 1) {
    reportProblem(context, quoteName(archive), "refusing to write archive data to a terminal");
    return;
  }
  std::vector<Refusal> refusals;

  std::optional<ArchiveTarget> target;
  if (!toStdout) {
    target.emplace(archive, invocation.force, "exists, not replaced (use --force)", refusals);
  }

  UniqueFd directory;
  int directoryFd = AT_FDCWD;
  if (!invocation.directory.empty()) {
    directory = UniqueFd(::open(invocation.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
      refusals.push_back({invocation.directory, std::string(errorText(errno))});
      report(context, refusals);
      return;
    }
    directoryFd = directory.get();
  }

  const std::vector<std::string> files =
      expandFileOperands(directoryFd, invocation.files, refusals);
  Inspection inspection = inspectInputs(directoryFd, files);
  const std::vector<InputFile>& inputs = inspection.inputs;
  std::vector<Refusal> found = checkInputs(archive, inputs);
  refusals.insert(refusals.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));

  // Standard output that is one of the FILEs would be read while written.
  struct stat out {};
  if (toStdout && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
    for (const InputFile& input : inputs) {
      if (input.unusable.empty() && input.device == out.st_dev && input.inode == out.st_ino) {
        refusals.push_back({std::string(input.path), "is the archive itself (standard output)"});
      }
    }
  }

  if (!refusals.empty()) {
    report(context, refusals);
    return;
  }

  // The set passed every rule as a whole, so each FILE goes in as found.
  ArchiveBuilder builder;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    builder.addFile(std::string(inputs[i].name), std::string(inputs[i].path), directoryFd,
                    std::move(inspection.open[i]), stampOf(inputs[i]));
  }
  const int outFd = toStdout ? STDOUT_FILENO : target->open();
  builder.writeTo(outFd, archive, target.has_value());
  if (target) {
    target->commit();
  }
}

} // namespace filpac
