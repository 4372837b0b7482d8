#include "filpac/extract_command.h"

#include "archive/entry_name.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "filpac/archive_source.h"
#include "filpac/file_placement.h"
#include "filpac/name_quoting.h"
#include "filpac/placement_forecast.h"
#include "filpac/progress.h"

#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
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

// Why a name cannot be a file's name here, or nothing.
const char* nameRefusal(const std::string& name) {
  if (!sorvel::isValidUtf8(sorvel::asBytes(name))) {
    return "refused: the name is not valid UTF-8";
  }
  if (!sorvel::isPlainFileName(name)) {
    return "refused: not a plain file name";
  }
  if (sorvel::hasControlCharacter(name)) {
    return "refused: the name holds control characters";
  }
  return nullptr;
}

void toStandardOutput(const Invocation& invocation, const LoadedArchive& archive,
                      const std::vector<Selected>& selected, Context& context) {
  for (const Selected& s : selected) {
    if (s.entry.size == 0) {
      continue;
    }
    if (!dataInBounds(archive.length(), s.entry)) {
      reportProblem(context, subjectOf(s), "refused: its data lies outside the archive");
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

// The one descriptor through which every file of the run is written. A
// missing directory is made when `create` is set; otherwise (a dry run) it
// gives no descriptor, as nothing stands in it.
sorvel::UniqueFd openTarget(const std::string& directory, bool create) {
  const std::string path = directory.empty() ? "." : directory;
  const auto open = [&path] {
    return sorvel::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  sorvel::UniqueFd fd = open();
  if (!fd.valid() && errno == ENOENT) {
    if (!create) {
      // A dry run fails where making the directory would.
      if (const MissingDirectory missing = directoryCreationRefusal(path); missing.error != 0) {
        throw Failure(quoteName(missing.component), "cannot create the directory", missing.error);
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

enum class Standing { kNothing, kDirectory, kOther };

Standing whatStandsAt(int dirFd, const std::string& name) {
  struct stat status;
  if (dirFd < 0 || ::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return Standing::kNothing;
  }
  return S_ISDIR(status.st_mode) ? Standing::kDirectory : Standing::kOther;
}

void say(Context& context, std::string_view text, const std::string& name) {
  std::string line(text);
  line += quoteName(name);
  line += '\n';
  context.out.write(line);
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

  // Refusals first, then of the entries that remain under one name the
  // last one wins.
  std::vector<const Selected*> candidates;
  std::map<std::string, std::size_t> lastWithName;
  for (const Selected& s : selected) {
    if (const char* refusal = nameRefusal(s.name); refusal != nullptr) {
      reportProblem(context, subjectOf(s), refusal);
    } else if (!dataInBounds(archive.length(), s.entry)) {
      reportProblem(context, subjectOf(s), "refused: its data lies outside the archive");
    } else {
      lastWithName[s.name] = candidates.size();
      candidates.push_back(&s);
    }
  }
  std::vector<const Selected*> toWrite;
  std::uint64_t totalBytes = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const std::size_t last = lastWithName[candidates[c]->name];
    if (last != c) {
      reportWarning(context, subjectOf(*candidates[c]),
                    "entry " + std::to_string(candidates[c]->index) + " is replaced by entry " +
                        std::to_string(candidates[last]->index) + " of the same name");
      continue;
    }
    toWrite.push_back(candidates[c]);
    totalBytes += candidates[c]->entry.size;
  }

  const sorvel::UniqueFd target = openTarget(invocation.directory, !invocation.dryRun);
  Progress progress(context.errFd, context.errIsTerminal && !invocation.dryRun, toWrite.size(),
                    totalBytes);
  auto problem = [&](const Selected& s, const std::string& what) {
    progress.clear();
    reportProblem(context, subjectOf(s), what);
  };
  std::uint64_t entriesDone = 0;
  std::uint64_t bytesDone = 0;
  const bool overwrite = invocation.existing == ExistingPolicy::kOverwrite;
  auto kept = [&](const Selected& s) {
    if (invocation.existing == ExistingPolicy::kSkip) {
      return;
    }
    if (whatStandsAt(target.get(), s.name) == Standing::kDirectory) {
      problem(s, "a directory stands at this name, not replaced");
    } else {
      problem(s, "exists, not replaced (use --overwrite)");
    }
  };
  // A dry run meets what the run would meet, in its order: the temporary
  // is created first (a directory that cannot take one refuses every
  // entry), then the name is taken.
  const int creationError = invocation.dryRun && target.valid() ? creationRefusal(target.get()) : 0;
  for (const Selected* s : toWrite) {
    if (outputReaderGone(context)) {
      break; // no one reads the names any more: the run stops here
    }
    progress.update(entriesDone, bytesDone);
    if (invocation.dryRun) {
      const Standing standing = whatStandsAt(target.get(), s->name);
      int error = creationError;
      if (error == 0 && overwrite && standing == Standing::kOther) {
        error = replacementRefusal(target.get(), s->name);
      }
      if (error != 0) {
        problem(*s, withReason("cannot write", error));
      } else if (standing == Standing::kNothing) {
        say(context, "would write ", s->name);
      } else if (overwrite && standing == Standing::kOther) {
        say(context, "would replace ", s->name);
      } else {
        kept(*s);
      }
      continue;
    }
    // What stands at the name is not looked at first: the exclusive link
    // or the rename at the end decides, in one step that nothing can come
    // between. An entry of size zero is an empty file.
    TemporaryFile file;
    int error = file.create(target.get());
    if (error == 0 && s->entry.size != 0) {
      const EntryCopy copy = writeEntryData(archive, s->entry, file.fd());
      if (copy.archiveEnded) {
        progress.clear();
        throw Failure(quoteName(archive.path) + ": " + subjectOf(*s), kArchiveEndedEarly);
      }
      error = copy.error;
    }
    if (error == 0) {
      error = file.commit(s->name, overwrite);
    }
    if ((error == EEXIST && !overwrite) || (error == EISDIR && overwrite)) {
      kept(*s);
      continue;
    }
    if (error != 0) {
      problem(*s, withReason("cannot write", error));
      continue;
    }
    ++entriesDone;
    bytesDone += s->entry.size;
    if (invocation.verbose) {
      progress.clear();
      say(context, "", s->name);
      context.out.flush();
    }
  }
  progress.clear();
}

} // namespace filpac
