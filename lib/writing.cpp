// The C interface: writing. The writer is filpac create's engine
// (filpac/archive_builder.h): the same rules, refusals and messages, the
// same copy, and for a path the same target, a temporary beside it that
// takes the name only when complete and synced.
#include "lib/error_slot.h"

#include "common/errors.h"
#include "filpac/archive_builder.h"
#include "filpac/archive_target.h"
#include "filpac/create_inputs.h"
#include "filpac/create_rules.h"
#include "filpac/name_quoting.h"
#include "system/directory.h"
#include "system/file_access.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

// What a caller holds as a writer. Entries from filpac_writer_add_paths are opened again relative
// to a directory descriptor when the archive is written, so those descriptors have to live as long
// as the builder's entries.
struct filpac_writer {
  filpac::ArchiveBuilder builder;
  // The directories that paths added as a set are found in and opened
  // again from (filpac_writer_add_paths).
  std::vector<sorvel::UniqueFd> directories;
};

struct filpac_target {
  // The target is examined right here, and what speaks against it is put into refusals instead of
  // being thrown. The path is copied because the write, which names it in messages, can come long
  // after the caller's string is gone.
  filpac_target(const char* where, bool replace, std::string_view existsReason,
                std::vector<filpac::Refusal>& refusals)
      : target(where, replace, existsReason, refusals), path(where) {}
  filpac::ArchiveTarget target;
  std::string path;
  // Set by filpac_target_open from the refusals the constructor collected; a refused target cannot
  // be written.
  bool refused = false;
  // Set before the write is tried, so a target whose write failed counts as used too.
  bool written = false;
};

namespace filpac::library {
namespace {

using Problem = ArchiveBuilder::Problem;

// For calls that break the interface's own conditions. The system error is 0, because no system
// call was involved.
[[noreturn]] void invalid(std::string_view what) {
  throw LibraryError(FILPAC_E_INVALID, 0, std::string(what));
}

// There is no default label, so a compiler that checks enum switches can point out a new Problem
// without a code. A value outside the enumerators ends at FILPAC_E_INTERNAL.
filpac_code codeOf(Problem problem) noexcept {
  switch (problem) {
  case Problem::kBadName:
    return FILPAC_E_BAD_NAME;
  case Problem::kDuplicate:
    return FILPAC_E_EXISTS;
  case Problem::kLayout:
  case Problem::kTooMany:
  case Problem::kTooLarge:
    return FILPAC_E_LAYOUT;
  }
  return FILPAC_E_INTERNAL;
}

// Refuses the entry, leaving the writer as it was, unless it may be added.
void admit(const filpac_writer& writer, std::string_view subject, std::string_view name,
           std::uint64_t size) {
  // The builder is const here and is just asked. For example, 65536 bytes under a name of 12 bytes
  // give a kLayout refusal, which leaves as FILPAC_E_LAYOUT with the builder's message.
  if (auto refusal = writer.builder.refusalFor(subject, name, size)) {
    throw LibraryError(codeOf(refusal->problem), 0, std::move(refusal->message));
  }
}

// Runs a write, giving the failures that have a code of their own that
// code: an input that changed, a name taken meanwhile.
template <typename Work> void writing(Work&& work) {
  // Other exceptions, such as a failed write to a broken pipe, pass through unchanged and keep
  // their own code. TargetExists carries EEXIST, so that the system error matches the one an
  // existing target gives at the start.
  try {
    work();
  } catch (const InputChanged& failure) {
    throw LibraryError(FILPAC_E_CHANGED, 0, failure.msg());
  } catch (const TargetExists& failure) {
    throw LibraryError(FILPAC_E_EXISTS, EEXIST, failure.msg());
  }
}

std::string descriptorLabel(int fd) {
  return "descriptor " + std::to_string(fd);
}

} // namespace
} // namespace filpac::library

using filpac::library::guarded;
using filpac::library::LibraryError;

namespace {

// A null callback is allowed: the caller then learns just the count. The two pointers are good for
// the duration of the callback, since they lead into a list that its owner drops soon after.
void tell(filpac_refusal_fn refused, void* context, const std::vector<filpac::Refusal>& refusals) {
  if (refused != nullptr) {
    for (const filpac::Refusal& refusal : refusals) {
      refused(context, refusal.subject.c_str(), refusal.reason.c_str());
    }
  }
}

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  // The fallback is a literal, so the view returned stays valid after the function has ended.
  return text.empty() ? std::string_view("unknown error") : text;
}

} // namespace

extern "C" {

filpac_writer* filpac_writer_new(filpac_error* error) {
  // The cast gives guarded the pointer type to return; a bare nullptr would have a type of its
  // own. The same value is what the caller gets on failure.
  return guarded(error, static_cast<filpac_writer*>(nullptr), [] { return new filpac_writer; });
}

// The file is examined now and its stamp kept, but its data are read when the archive is written.
// Between the two it must not change, or the write fails with FILPAC_E_CHANGED.
int filpac_writer_add_path(filpac_writer* writer, const char* path, const char* name,
                           filpac_error* error) {
  return guarded(error, -1, [&] {
    if (writer == nullptr || path == nullptr) {
      filpac::library::invalid("filpac_writer_add_path: no writer or no path");
    }
    const std::string_view entryName =
        name != nullptr ? std::string_view(name) : filpac::archiveNameOf(path);
    filpac::FoundFile found = filpac::findFile(sorvel::kWorkingDirectory, path, true);
    if (!found.unusable.empty()) {
      // The code follows from the reason found: a directory is "not a regular file" and gives
      // FILPAC_E_INVALID, while a missing file matches neither constant and gives FILPAC_E_SYSTEM
      // with its system error.
      const filpac_code code = found.unusable == filpac::kReplaced     ? FILPAC_E_CHANGED
                               : found.unusable == filpac::kNotRegular ? FILPAC_E_INVALID
                                                                       : FILPAC_E_SYSTEM;
      throw LibraryError(code, found.errorCode,
                         filpac::quoteName(path) + ": " + std::string(found.unusable));
    }
    const filpac::FileStamp stamp = filpac::stampOf(found.status);
    // Has to come before addFile, so that a refusal leaves the builder untouched. The subject is
    // the path and not the entry's name, so that messages name the file the caller gave.
    filpac::library::admit(*writer, path, entryName, stamp.size);
    // The file is opened again when the archive is written, and must then
    // still be this file, as it is now; a writer holds no descriptor per
    // entry, so it takes as many files as the format does.
    writer->builder.addFile(std::string(entryName), path, sorvel::kWorkingDirectory,
                            sorvel::UniqueFd(), stamp);
    return 0;
  });
}

int filpac_writer_add_fd(filpac_writer* writer, int fd, const char* name, filpac_error* error) {
  return guarded(error, -1, [&] {
    if (writer == nullptr || name == nullptr || fd < 0) {
      filpac::library::invalid("filpac_writer_add_fd: no writer, no name or no descriptor");
    }
    // The writer works with a descriptor of its own, so the caller may close fd as soon as this
    // call returns.
    sorvel::UniqueFd copy = sorvel::duplicateForReading(fd);
    if (!copy.valid()) {
      // Saved at once, because building the message below can change errno.
      const int errorCode = errno;
      throw LibraryError(FILPAC_E_SYSTEM, errorCode,
                         filpac::withReason(filpac::library::descriptorLabel(fd), errorCode));
    }
    sorvel::FileVersion status;
    if (const int errorCode = sorvel::fileVersion(copy.get(), status)) {
      throw LibraryError(FILPAC_E_SYSTEM, errorCode,
                         filpac::withReason(filpac::library::descriptorLabel(fd), errorCode));
    }
    const bool regular = status.status.kind == sorvel::FileStatus::Kind::kRegular;
    bool readable = false;
    // The order matters: for something that is not a regular file the access mode is not asked,
    // and regular then picks the message. A failed query of the mode is reported as "not open for
    // reading" too.
    if (!regular || sorvel::openForReadingAlready(copy.get(), readable) != 0 || !readable) {
      throw LibraryError(FILPAC_E_INVALID, 0,
                         filpac::quoteName(name) + ": " +
                             (regular ? "not open for reading" : std::string(filpac::kNotRegular)));
    }
    const filpac::FileStamp stamp = filpac::stampOf(status);
    filpac::library::admit(*writer, name, name, stamp.size);
    // The name also takes the place of the path, as a descriptor has none, so a later failure is
    // told under this name. If admit throws before this line, the copy is closed on the way out.
    writer->builder.addFile(name, name, sorvel::kWorkingDirectory, std::move(copy), stamp);
    return 0;
  });
}

int filpac_writer_add_memory(filpac_writer* writer, const char* name, const void* data, size_t size,
                             filpac_error* error) {
  return guarded(error, -1, [&] {
    // Null data are accepted with a size of 0, which makes an empty entry.
    if (writer == nullptr || name == nullptr || (data == nullptr && size != 0)) {
      filpac::library::invalid("filpac_writer_add_memory: no writer, no name or no data");
    }
    // Asked before the bytes are copied, so that a refused block costs no allocation of its size.
    filpac::library::admit(*writer, name, name, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // With null data and size 0 both ends of the range are null, which is a valid empty range. The
    // copy frees the caller to reuse the buffer after the call.
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    writer->builder.addBytes(name, name, std::move(copy));
    return 0;
  });
}

uint32_t filpac_writer_count(const filpac_writer* writer) {
  // The cast loses nothing, since an archive holds at most 65535 entries.
  return writer != nullptr ? static_cast<std::uint32_t>(writer->builder.count()) : 0;
}

uint64_t filpac_writer_size(const filpac_writer* writer) {
  // The length of the archive as it would be written now: 16 bytes for an empty writer, 16 + 32 +
  // 5 = 53 with one entry of five bytes.
  return writer != nullptr ? writer->builder.length() : 0;
}

int filpac_writer_write_path(filpac_writer* writer, const char* path, unsigned flags,
                             filpac_error* error) {
  return guarded(error, -1, [&] {
    // The mask leaves the bits other than FILPAC_WRITE_REPLACE; one of them set makes the call
    // fail instead of being ignored.
    if (writer == nullptr || path == nullptr || (flags & ~unsigned{FILPAC_WRITE_REPLACE}) != 0) {
      filpac::library::invalid("filpac_writer_write_path: no writer, no path or unknown flags");
    }
    const bool replace = (flags & FILPAC_WRITE_REPLACE) != 0;
    std::vector<filpac::Refusal> refusals;
    filpac::ArchiveTarget target(path, replace, "exists, not replaced (use FILPAC_WRITE_REPLACE)",
                                 refusals);
    if (!refusals.empty()) {
      using TargetProblem = filpac::ArchiveTarget::Problem;
      const TargetProblem problem = target.problem();
      // What stands in the way at the path itself gives FILPAC_E_EXISTS, a directory under
      // FILPAC_WRITE_REPLACE included. Other problems, such as a missing parent directory, give
      // FILPAC_E_SYSTEM.
      const filpac_code code =
          problem == TargetProblem::kExists || problem == TargetProblem::kNotReplaceable
              ? FILPAC_E_EXISTS
              : FILPAC_E_SYSTEM;
      throw LibraryError(code, target.problemError(),
                         filpac::quoteName(refusals.front().subject) + ": " +
                             refusals.front().reason);
    }
    // The commit comes last, so an exception from the copy skips it and the path keeps what it
    // had.
    filpac::library::writing([&] {
      const int fd = target.open();
      writer->builder.writeTo(fd, path, true);
      target.commit();
    });
    return 0;
  });
}

int filpac_writer_write_fd(filpac_writer* writer, int fd, filpac_error* error) {
  return guarded(error, -1, [&] {
    if (writer == nullptr || fd < 0) {
      filpac::library::invalid("filpac_writer_write_fd: no writer or no descriptor");
    }
    const std::string label = filpac::library::descriptorLabel(fd);
    // There is no target and no commit here, so a write that fails midway can leave part of an
    // archive at the descriptor.
    filpac::library::writing([&] { writer->builder.writeTo(fd, label, false); });
    return 0;
  });
}

void filpac_writer_free(filpac_writer* writer) {
  delete writer;
}

// The result has three meanings: 0 when the whole set was added, a positive number of refusals,
// each told through the callback, when none was, and -1 with the error filled for misuse or a
// failure.
int64_t filpac_writer_add_paths(filpac_writer* writer, const char* directory,
                                const char* const* paths, size_t count, const char* archive,
                                int output_fd, const char* output_label, filpac_refusal_fn refused,
                                void* context, filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    if (writer == nullptr || (paths == nullptr && count != 0) || archive == nullptr) {
      filpac::library::invalid("filpac_writer_add_paths: no writer, no paths or no archive");
    }
    // The new set replaces the builder further down, which would drop entries added before.
    if (writer->builder.count() != 0) {
      filpac::library::invalid("filpac_writer_add_paths: the writer is not empty");
    }
    std::vector<filpac::Refusal> refusals;
    sorvel::UniqueFd opened;
    int directoryFd = sorvel::kWorkingDirectory;
    if (directory != nullptr) {
      // A directory that cannot be opened is told as a single refusal under its own name, and the
      // paths are not looked at.
      if (const int errorCode = sorvel::openDirectory(directory, opened)) {
        refusals.push_back({directory, std::string(errorText(errorCode))});
        tell(refused, context, refusals);
        return 1;
      }
      directoryFd = opened.get();
    }
    // The inputs are views into the caller's paths, which stay for the call.
    for (size_t i = 0; i < count; ++i) {
      if (paths[i] == nullptr) {
        filpac::library::invalid("filpac_writer_add_paths: a path is NULL");
      }
    }
    // The set is gathered apart and becomes the writer's only when it
    // passed every rule, so that a refused set leaves the writer empty.
    filpac::ArchiveBuilder set;
    // The index in an UnusableInput is a position in set, so unusable files keep their place there
    // and can be told in order with the others.
    const std::vector<filpac::UnusableInput> unusable =
        filpac::inspectInputs(directoryFd, std::span<const char* const>(paths, count), set);
    // An output that is one of the files would be read while written. It
    // is told as such whatever opening it gave: on Windows a file open for
    // writing without sharing cannot be opened for reading at all.
    sorvel::FileStatus out;
    // A pipe or a terminal cannot be one of the files, so just a regular output is compared. The
    // status in out is used solely when this is true.
    const bool outputIsAFile = output_fd >= 0 && sorvel::fileStatus(output_fd, out) == 0 &&
                               out.kind == sorvel::FileStatus::Kind::kRegular;
    // Presents the set to checkInputSet by index, joining what the builder knows with the list of
    // unusable inputs and the output.
    struct Inputs {
      const filpac::ArchiveBuilder& set;
      const std::vector<filpac::UnusableInput>& unusable;
      const sorvel::FileStatus* output; // a regular file, or none
      std::size_t count() const noexcept { return set.count(); }
      std::string_view path(std::size_t i) const noexcept { return set.pathOf(i); }
      std::string_view name(std::size_t i) const noexcept { return set.nameOf(i); }
      std::uint64_t size(std::size_t i) const noexcept { return set.sizeOf(i); }
      bool isOutput(std::size_t i) const noexcept {
        return output != nullptr &&
               set.isFileAt(i, output->identity.device, output->identity.inode);
      }
      std::string_view unusableReason(std::size_t i) const noexcept {
        // With an empty reason here, the output is not told as unusable as well; it gets its own
        // refusal after the check.
        if (isOutput(i)) {
          return {};
        }
        // The binary search relies on unusable being sorted by index. With indexes 1 and 4 in the
        // list, i = 1 finds its reason, while i = 2 lands on 4, does not match and counts as
        // usable.
        const auto at = std::lower_bound(unusable.begin(), unusable.end(), i,
                                         [](const filpac::UnusableInput& input,
                                            std::size_t wanted) { return input.index < wanted; });
        return at != unusable.end() && at->index == i ? at->reason : std::string_view();
      }
    } const inputs{set, unusable, outputIsAFile ? &out : nullptr};
    refusals = filpac::checkInputSet(archive, inputs);
    if (outputIsAFile) {
      const std::string reason = std::string("is the archive itself (") +
                                 (output_label != nullptr ? output_label : "the output") + ")";
      // These refusals are appended, so they are told after those of checkInputSet whatever the
      // position of the file.
      for (std::size_t i = 0; i < set.count(); ++i) {
        if (inputs.isOutput(i)) {
          refusals.push_back({std::string(set.pathOf(i)), reason});
        }
      }
    }
    if (!refusals.empty()) {
      tell(refused, context, refusals);
      return static_cast<std::int64_t>(refusals.size());
    }
    writer->builder = std::move(set);
    // Without this the descriptor would close when the call returns, while the entries still need
    // it for the write. Moving it keeps its number, so what the entries refer to stays right.
    if (opened.valid()) {
      writer->directories.push_back(std::move(opened));
    }
    return 0;
  });
}

filpac_target* filpac_target_open(const char* path, unsigned flags, const char* exists_reason,
                                  filpac_refusal_fn refused, void* context, filpac_error* error) {
  return guarded(error, static_cast<filpac_target*>(nullptr), [&] {
    if (path == nullptr || (flags & ~unsigned{FILPAC_WRITE_REPLACE}) != 0) {
      filpac::library::invalid("filpac_target_open: no path or unknown flags");
    }
    std::vector<filpac::Refusal> refusals;
    // Held by a unique_ptr until the end, so that an exception before the release frees the
    // target.
    auto target = std::make_unique<filpac_target>(
        path, (flags & FILPAC_WRITE_REPLACE) != 0,
        exists_reason != nullptr ? exists_reason
                                 : "exists, not replaced (use FILPAC_WRITE_REPLACE)",
        refusals);
    target->refused = !refusals.empty();
    tell(refused, context, refusals);
    return target.release();
  });
}

int filpac_target_refused(const filpac_target* target) {
  return target != nullptr && target->refused ? 1 : 0;
}

int filpac_writer_write_target(filpac_writer* writer, filpac_target* target, filpac_error* error) {
  return guarded(error, -1, [&] {
    // Checked before written is set, so a call without a writer does not use up the target.
    if (writer == nullptr || target == nullptr || target->refused || target->written) {
      filpac::library::invalid(
          "filpac_writer_write_target: no writer, or a target refused or written");
    }
    target->written = true;
    filpac::library::writing([&] {
      const int fd = target->target.open();
      writer->builder.writeTo(fd, target->path, true);
      target->target.commit();
    });
    return 0;
  });
}

void filpac_target_free(filpac_target* target) {
  delete target;
}

// The same write as filpac_writer_write_fd, but failures are told under the caller's name, for
// example "standard output", and not as "descriptor 1".
int filpac_writer_write_fd_as(filpac_writer* writer, int fd, const char* name,
                              filpac_error* error) {
  return guarded(error, -1, [&] {
    if (writer == nullptr || fd < 0 || name == nullptr) {
      filpac::library::invalid("filpac_writer_write_fd_as: no writer, no descriptor or no name");
    }
    filpac::library::writing([&] { writer->builder.writeTo(fd, name, false); });
    return 0;
  });
}

} // extern "C"
