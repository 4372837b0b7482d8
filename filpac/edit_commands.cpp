#include "filpac/edit_commands.h"

#include "common/errors.h"
#include "filpac/file_name.h"
#include "filpac/file_operands.h"
#include "filpac/name_quoting.h"
#include "system/directory.h"
#include "system/file_access.h"
#include "system/name_patterns.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"
#include "system/write_access.h"

#include <filpac/filpac.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace filpac {
namespace {

struct ErrorFree {
  void operator()(filpac_error* error) const noexcept { filpac_error_free(error); }
};
struct ArchiveClose {
  void operator()(filpac_archive* archive) const noexcept { filpac_close(archive); }
};
struct EditorFree {
  void operator()(filpac_editor* editor) const noexcept { filpac_editor_free(editor); }
};

// The archive being edited and its editor. The archive stays open while
// the result is written over it: the data of the entries kept is read from
// it then.
class Edit {
public:
  Edit(const Invocation& invocation, Context& context)
      : context_(context), path_(invocation.archives.at(0)), error_(filpac_error_new()) {
    if (error_ == nullptr) {
      throw std::bad_alloc();
    }
  }

  // Opens the archive and the editor; false when either was refused (and
  // reported).
  bool open() {
    if (path_ == "-") {
      // The old archive is replaced by the new one under its name, which a
      // stream does not have.
      reportProblem(context_, quoteName(path_),
                    "standard input or output cannot be edited in place; name the archive's file");
      return false;
    }
    // A FIFO or a device would be read to its end and then replaced by a
    // regular file; neither is an archive to edit in place.
    sorvel::FileVersion status;
    if (sorvel::fileVersionAt(sorvel::kWorkingDirectory, path_.c_str(), status) == 0 &&
        status.status.kind != sorvel::FileStatus::Kind::kRegular) {
      reportProblem(context_, quoteName(path_), "not a regular file");
      return false;
    }
    archive_.reset(filpac_open_path(path_.c_str(), 0, error_.get()));
    if (archive_ == nullptr) {
      failed();
      return false;
    }
    editor_.reset(filpac_editor_new(archive_.get(), error_.get()));
    if (editor_ == nullptr) {
      failed();
      return false;
    }
    originalCount_ = filpac_entry_count(archive_.get());
    return true;
  }

  filpac_editor* editor() const noexcept { return editor_.get(); }
  filpac_error* error() const noexcept { return error_.get(); }
  const filpac_archive* archive() const noexcept { return archive_.get(); }
  const std::string& path() const noexcept { return path_; }
  std::uint32_t originalCount() const noexcept { return originalCount_; }

  // Reports the failure the error holds ("filpac: SUBJECT: reason").
  void failed() {
    reportFailure(context_, filpac_error_message(error_.get()));
    filpac_error_clear(error_.get());
  }

  // The number of the entry the result holds under `name`, or -1.
  std::int64_t locate(std::string_view name) const noexcept {
    return filpac_editor_locate(editor_.get(), name.data(), name.size(), nullptr);
  }

  // What a dry run says, or nothing at all for a run that writes.
  void say(const std::string& line) { lines_ += line + '\n'; }

  // Ends the run: a dry run prints what would change; otherwise the result
  // replaces the archive, through a symbolic link to it if that is what the
  // name is, so that the link stays.
  void finish(bool dryRun) {
    std::string target = path_;
    sorvel::FileStatus status;
    if (sorvel::statusAt(sorvel::kWorkingDirectory, path_, status) == 0 &&
        status.kind == sorvel::FileStatus::Kind::kLink) {
      std::string resolved;
      if (sorvel::resolvedPath(path_, resolved) == 0) {
        target = std::move(resolved);
      }
    }
    if (dryRun) {
      // As the run would check its target: a directory the new archive
      // cannot be written into (read-only, no right to write) fails it.
      const std::size_t slash = target.rfind('/');
      const std::string directory = slash == std::string::npos ? std::string(".")
                                    : slash == 0               ? std::string("/")
                                                               : target.substr(0, slash);
      if (const int denied = sorvel::mayWriteAt(sorvel::kWorkingDirectory, directory.c_str());
          denied != 0) {
        const std::string_view text = sorvel::systemErrorText(denied);
        reportProblem(context_, quoteName(path_),
                      text.empty() ? std::string_view("unknown error") : text);
        return;
      }
      context_.out.write(lines_);
      return;
    }
    if (filpac_editor_write_path(editor_.get(), target.c_str(), FILPAC_WRITE_REPLACE,
                                 error_.get()) != 0) {
      failed();
    }
  }

private:
  Context& context_;
  std::string path_;
  std::unique_ptr<filpac_error, ErrorFree> error_;
  std::unique_ptr<filpac_archive, ArchiveClose> archive_;
  std::unique_ptr<filpac_editor, EditorFree> editor_;
  std::uint32_t originalCount_ = 0;
  std::string lines_;
};

std::string entryName(const filpac_archive* archive, std::uint32_t index) {
  std::size_t length = 0;
  const char* name = filpac_entry_name(archive, index, &length);
  return std::string(name, length);
}

} // namespace

void runUpdate(const Invocation& invocation, Context& context) {
  Edit edit(invocation, context);
  if (!edit.open()) {
    return;
  }
  // FILEs are read relative to DIR: the paths handed to the library start
  // with it.
  std::vector<std::string> operands;
  operands.reserve(invocation.files.size());
  for (const std::string& file : invocation.files) {
    operands.push_back(invocation.directory.empty() || file.starts_with('/')
                           ? file
                           : invocation.directory + '/' + file);
  }
  std::vector<OperandRefusal> refusals;
  if (!invocation.directory.empty()) {
    // As create checks it.
    sorvel::UniqueFd directory;
    if (const int errorCode = sorvel::openDirectory(invocation.directory, directory)) {
      const std::string_view text = sorvel::systemErrorText(errorCode);
      reportProblem(context, quoteName(invocation.directory),
                    text.empty() ? std::string_view("unknown error") : text);
      return;
    }
  }
  const std::vector<std::string> files =
      expandFileOperands(sorvel::kWorkingDirectory, operands, refusals);
  bool refused = !refusals.empty();
  for (const OperandRefusal& refusal : refusals) {
    reportProblem(context, quoteName(refusal.subject), refusal.reason);
  }

  sorvel::FileVersion archiveStatus;
  const bool archiveFound =
      sorvel::fileVersionAt(sorvel::kWorkingDirectory, edit.path().c_str(), archiveStatus) == 0;
  // An entry given new data by an earlier FILE is not replaced again: a
  // second FILE of that name is refused as create refuses it.
  std::vector<bool> replaced(edit.originalCount(), false);
  for (const std::string& file : files) {
    sorvel::FileVersion status;
    if (archiveFound &&
        sorvel::fileVersionAt(sorvel::kWorkingDirectory, file.c_str(), status) == 0 &&
        status.status.identity == archiveStatus.status.identity) {
      reportProblem(context, quoteName(file), "is the archive itself");
      refused = true;
      continue;
    }
    const std::string name(archiveNameOf(file));
    const std::int64_t found = edit.locate(name);
    if (found >= 0 && found < edit.originalCount() && !replaced[static_cast<std::size_t>(found)]) {
      const auto number = static_cast<std::uint32_t>(found);
      if (filpac_editor_replace_path(edit.editor(), number, file.c_str(), edit.error()) != 0) {
        edit.failed();
        refused = true;
        continue;
      }
      replaced[number] = true;
      edit.say("would replace " + quoteName(name));
    } else if (filpac_editor_add_path(edit.editor(), file.c_str(), nullptr, edit.error()) < 0) {
      edit.failed();
      refused = true;
    } else {
      edit.say("would add " + quoteName(name));
    }
  }
  if (!refused) {
    edit.finish(invocation.dryRun);
  }
}

void runDelete(const Invocation& invocation, Context& context) {
  Edit edit(invocation, context);
  if (!edit.open()) {
    return;
  }
  const filpac_archive* archive = edit.archive();
  const std::uint32_t count = edit.originalCount();
  std::set<std::string, std::less<>> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    names.insert(entryName(archive, i));
  }
  // As for extract: an operand that is an entry's name stands for that
  // name only (a name holding "*" picks no other entry); any other is a
  // shell pattern. Each name chosen deletes the entry it finds, the later
  // of two of that name.
  std::set<std::string, std::less<>> chosen;
  bool unmatched = false;
  for (const std::string& operand : invocation.names) {
    if (names.contains(operand)) {
      chosen.insert(operand);
      continue;
    }
    bool matched = false;
    for (const std::string& name : names) {
      if (sorvel::matchesPattern(operand.c_str(), name.c_str())) {
        chosen.insert(name);
        matched = true;
      }
    }
    if (!matched) {
      reportProblem(context, quoteName(operand), "not found in " + quoteName(edit.path()));
      unmatched = true;
    }
  }
  if (unmatched) {
    return;
  }
  // In directory order, for the dry run's lines.
  std::vector<std::uint32_t> doomed;
  for (const std::string& name : chosen) {
    doomed.push_back(static_cast<std::uint32_t>(edit.locate(name)));
  }
  std::sort(doomed.begin(), doomed.end());
  for (const std::uint32_t number : doomed) {
    edit.say("would delete " + quoteName(entryName(archive, number)));
    if (filpac_editor_delete(edit.editor(), number, edit.error()) != 0) {
      edit.failed();
      return;
    }
  }
  edit.finish(invocation.dryRun);
}

void runRename(const Invocation& invocation, Context& context) {
  Edit edit(invocation, context);
  if (!edit.open()) {
    return;
  }
  const std::string& from = invocation.oldName;
  const std::string& to = invocation.newName;
  const std::int64_t found = edit.locate(from);
  if (found < 0) {
    reportProblem(context, quoteName(from), "not found in " + quoteName(edit.path()));
    return;
  }
  if (filpac_editor_rename(edit.editor(), static_cast<std::uint32_t>(found), to.c_str(),
                           edit.error()) != 0) {
    edit.failed();
    return;
  }
  edit.say("would rename " + quoteName(from) + " to " + quoteName(to));
  edit.finish(invocation.dryRun);
}

} // namespace filpac
