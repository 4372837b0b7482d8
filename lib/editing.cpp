// The C interface: editing. An editor is a list of entries over an open
// archive, each either kept (its data is the archive's entry, copied in the
// kernel when the result is written) or given a file's data. Changes are
// held to the writer's rules (archive/entry_rules.h) with the writer's
// messages as they are asked for, and the result is written by the
// writer's engine (filpac/archive_builder.h) through the same target, a
// temporary beside the path that takes the name only when complete and
// synced.
#include "lib/archive_handle.h"
#include "lib/entry_copy.h"
#include "lib/error_slot.h"

#include "archive/entry_rules.h"
#include "common/errors.h"
#include "filpac/archive_builder.h"
#include "filpac/archive_check.h"
#include "filpac/archive_source.h"
#include "filpac/archive_target.h"
#include "filpac/create_rules.h"
#include "filpac/name_quoting.h"
#include "system/output_file.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"
#include "unpack/entry_data.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct filpac_editor {
  struct Item {
    bool deleted = false;
    bool fromFile = false;     // its data is the file at `path`, else the archive's entry
    std::uint32_t index = 0;   // the archive's entry (kept ones)
    std::string name;          // the name it will have
    std::uint64_t size = 0;    // the size it will have
    std::string path;          // the file, for one given a file's data
    filpac::FileStamp stamp{}; // the file as found
  };

  const filpac_archive* archive = nullptr;
  std::vector<Item> items; // by number; deleted ones stay, marked
  std::uint32_t live = 0;  // items not deleted
  std::uint64_t dataBytes = 0;
  // Name -> the numbers of the live items of that name, in ascending order
  // (almost always one): the last is the one a name finds.
  std::unordered_map<std::string, std::vector<std::uint32_t>> names;
};

namespace filpac::library {
namespace {

[[noreturn]] void invalid(std::string what) {
  throw LibraryError(FILPAC_E_INVALID, 0, std::move(what));
}

[[noreturn]] void refuse(filpac_code code, std::string_view subject, std::string_view reason) {
  std::string message = quoteName(subject);
  message += ": ";
  message += reason;
  throw LibraryError(code, 0, std::move(message));
}

filpac_editor& editorOf(filpac_editor* editor, const char* function) {
  if (editor == nullptr) {
    invalid(std::string(function) + ": no editor (NULL)");
  }
  return *editor;
}

filpac_editor::Item& liveItem(filpac_editor& editor, std::uint32_t number, const char* function) {
  if (number >= editor.items.size() || editor.items[number].deleted) {
    invalid(std::string(function) + ": entry " + std::to_string(number) +
            (number >= editor.items.size() ? " does not exist" : " was deleted"));
  }
  return editor.items[number];
}

void forgetName(filpac_editor& editor, const std::string& name, std::uint32_t number) {
  const auto found = editor.names.find(name);
  if (found == editor.names.end()) {
    return;
  }
  std::vector<std::uint32_t>& numbers = found->second;
  numbers.erase(std::remove(numbers.begin(), numbers.end(), number), numbers.end());
  if (numbers.empty()) {
    editor.names.erase(found);
  }
}

void rememberName(filpac_editor& editor, const std::string& name, std::uint32_t number) {
  std::vector<std::uint32_t>& numbers = editor.names[name];
  numbers.insert(std::upper_bound(numbers.begin(), numbers.end(), number), number);
}

// The whole-archive rules for a result of `entries` entries and
// `dataBytes` of data, with the archive as the subject, as create gives
// them.
void admitTotals(const filpac_editor& editor, std::uint64_t entries, std::uint64_t dataBytes) {
  if (entries > sorvel::kMaxEntries) {
    throw LibraryError(FILPAC_E_LAYOUT, 0,
                       editor.archive->label + ": " + sorvel::tooManyEntries(entries));
  }
  const std::uint64_t total = sorvel::archiveLength(entries, dataBytes);
  if (total > sorvel::kMaxArchiveLength) {
    throw LibraryError(FILPAC_E_LAYOUT, 0, editor.archive->label + ": " + sorvel::tooLong(total));
  }
}

// A new name: every name rule, then the names of the other entries.
void admitName(const filpac_editor& editor, std::string_view subject, const std::string& name,
               std::uint64_t size, std::int64_t self) {
  if (const std::vector<std::string> reasons = sorvel::nameRefusals(name); !reasons.empty()) {
    refuse(FILPAC_E_BAD_NAME, subject, reasons.front());
  }
  if (const auto problem = sorvel::layoutProblem(name, size)) {
    refuse(FILPAC_E_LAYOUT, subject, *problem);
  }
  if (const auto found = editor.names.find(name); found != editor.names.end()) {
    for (const std::uint32_t number : found->second) {
      if (number == self) {
        continue;
      }
      const filpac_editor::Item& other = editor.items[number];
      if (!other.fromFile) {
        refuse(FILPAC_E_EXISTS, subject,
               "its name is also the name of an entry of " + editor.archive->label);
      }
      refuse(FILPAC_E_EXISTS, subject,
             other.path == subject ? std::string("is given more than once")
                                   : "its name is also the name of " + quoteName(other.path));
    }
  }
}

// The file at `path`, found and stamped as the writer finds it.
FileStamp foundFile(const char* path) {
  FoundFile found = findFile(sorvel::kWorkingDirectory, path, true);
  if (!found.unusable.empty()) {
    const filpac_code code = found.unusable == kReplaced     ? FILPAC_E_CHANGED
                             : found.unusable == kNotRegular ? FILPAC_E_INVALID
                                                             : FILPAC_E_SYSTEM;
    throw LibraryError(code, found.errorCode, quoteName(path) + ": " + std::string(found.unusable));
  }
  return stampOf(found.status);
}

// "a.pac: entry 3 'B.TXT'" (or "entry 3" for an empty name).
std::string entrySubject(const filpac_archive& archive, std::uint32_t index) {
  std::string subject = archive.label + ": entry " + std::to_string(index);
  if (const std::string_view name = archive.name(index); !name.empty()) {
    subject += ' ';
    subject += quoteName(name);
  }
  return subject;
}

// Refuses an archive in which the check finds an error, with the first.
void admitArchive(const filpac_archive& archive) {
  const std::vector<Finding> findings = checkArchive(archive.heldBytes(), archive.length);
  for (const Finding& finding : findings) {
    if (finding.severity != Finding::Severity::kError) {
      continue;
    }
    if (!finding.entry || *finding.entry >= archive.entries.size()) {
      throw LibraryError(FILPAC_E_TRUNCATED, 0, archive.label + ": " + finding.message);
    }
    const sorvel::DirectoryEntry entry = archive.entries[*finding.entry];
    const bool outside = std::uint64_t{entry.offset} + entry.size > archive.length;
    throw LibraryError(outside ? FILPAC_E_DATA_OUTSIDE : FILPAC_E_BAD_NAME, 0,
                       entrySubject(archive, *finding.entry) + ": " + finding.message);
  }
}

// How much the kept entries' copies write between two starts of writing
// back.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Writes a kept entry's data to the result at its position: inside the
// kernel from the archive's file where the two files allow it. A failed
// write is the result's ("a.pac: cannot write: No space left on device"),
// a failed read the entry's.
void writeKept(const filpac_archive& archive, std::uint32_t index, int outFd,
               std::string_view outPath) {
  const sorvel::DirectoryEntry entry = archive.entries[index];
  if (entry.size == 0) {
    return;
  }
  int readError = 0;
  int writeError = 0;
  bool ended = false;
  switch (archive.source) {
  case filpac_archive::Source::kMemory:
    writeError = sorvel::writeAll(outFd, archive.memory.data() + entry.offset, entry.size);
    break;
  case filpac_archive::Source::kImage:
    try {
      sorvel::copyEntryBytes(archive.image, outFd, entry.offset, entry.size);
    } catch (const sorvel::WriteException& failure) {
      writeError = failure.errorCode();
    } catch (const sorvel::FileException& failure) {
      readError = failure.errorCode();
      ended = readError == ENODATA;
    }
    break;
  case filpac_archive::Source::kCallback: {
    const extraction::DataCopy copy = copyEntry(archive, entry, outFd);
    if (copy.sourceFailed) {
      throw LibraryError(FILPAC_E_CALLBACK, 0,
                         entrySubject(archive, index) + ": the read function failed");
    }
    ended = copy.archiveEnded;
    writeError = ended ? 0 : copy.error;
    break;
  }
  }
  if (ended) {
    throw LibraryError(FILPAC_E_ENDED_EARLY, ENODATA,
                       entrySubject(archive, index) + ": " + std::string(kArchiveEndedEarly));
  }
  if (writeError != 0) {
    throw Failure(quoteName(outPath), "cannot write", writeError);
  }
  if (readError != 0) {
    throw LibraryError(FILPAC_E_SYSTEM, readError,
                       withReason(entrySubject(archive, index) + ": cannot read", readError));
  }
}

void writeResult(filpac_editor& editor, const char* path, bool replace) {
  std::vector<Refusal> refusals;
  ArchiveTarget target(path, replace, "exists, not replaced (use FILPAC_WRITE_REPLACE)", refusals);
  if (!refusals.empty()) {
    using TargetProblem = ArchiveTarget::Problem;
    const TargetProblem problem = target.problem();
    const filpac_code code =
        problem == TargetProblem::kExists || problem == TargetProblem::kNotReplaceable
            ? FILPAC_E_EXISTS
            : FILPAC_E_SYSTEM;
    throw LibraryError(code, target.problemError(),
                       quoteName(refusals.front().subject) + ": " + refusals.front().reason);
  }
  ArchiveBuilder builder;
  const filpac_archive& archive = *editor.archive;
  // The writing back of what the kept entries' copies wrote is started
  // every few MiB, as the copier does for files, so that the disk works
  // while the copy goes on and the final sync has little left to wait for.
  std::uint64_t unstarted = 0;
  const auto kept = [&archive, &unstarted, path](std::uint32_t index, int outFd) {
    writeKept(archive, index, outFd, path);
    unstarted += archive.entries.dataSize(index);
    if (unstarted >= kWritebackStep) {
      sorvel::startWriteback(outFd, 0, 0);
      unstarted = 0;
    }
  };
  for (const filpac_editor::Item& item : editor.items) {
    if (item.deleted) {
      continue;
    }
    if (item.fromFile) {
      builder.addFile(item.name, item.path, sorvel::kWorkingDirectory, sorvel::UniqueFd(),
                      item.stamp);
    } else {
      const std::uint32_t index = item.index;
      builder.addWritten(item.name, item.name, item.size,
                         [&kept, index](int outFd) { kept(index, outFd); });
    }
  }
  try {
    const int fd = target.open();
    builder.writeTo(fd, path, true);
    target.commit();
  } catch (const InputChanged& failure) {
    throw LibraryError(FILPAC_E_CHANGED, 0, failure.msg());
  } catch (const TargetExists& failure) {
    throw LibraryError(FILPAC_E_EXISTS, EEXIST, failure.msg());
  }
}

} // namespace
} // namespace filpac::library

using filpac::library::guarded;
using filpac::library::LibraryError;
namespace editing = filpac::library;

extern "C" {

filpac_editor* filpac_editor_new(const filpac_archive* archive, filpac_error* error) {
  return guarded(error, static_cast<filpac_editor*>(nullptr), [&] {
    if (archive == nullptr) {
      editing::invalid("filpac_editor_new: no archive (NULL)");
    }
    editing::admitArchive(*archive);
    auto editor = std::make_unique<filpac_editor>();
    editor->archive = archive;
    editor->items.resize(archive->entries.size());
    for (std::uint32_t i = 0; i < archive->entries.size(); ++i) {
      filpac_editor::Item& item = editor->items[i];
      item.index = i;
      item.name = std::string(archive->name(i));
      item.size = archive->entries.dataSize(i);
      editor->dataBytes += item.size;
      editing::rememberName(*editor, item.name, i);
    }
    editor->live = static_cast<std::uint32_t>(editor->items.size());
    return editor.release();
  });
}

uint32_t filpac_editor_count(const filpac_editor* editor) {
  return editor != nullptr ? editor->live : 0;
}

uint64_t filpac_editor_size(const filpac_editor* editor) {
  return editor != nullptr ? sorvel::archiveLength(editor->live, editor->dataBytes) : 0;
}

int64_t filpac_editor_locate(const filpac_editor* editor, const char* name, size_t length,
                             filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    if (editor == nullptr || (name == nullptr && length != 0)) {
      editing::invalid("filpac_editor_locate: no editor or no name");
    }
    const std::string wanted(name != nullptr ? name : "", length);
    const auto found = editor->names.find(wanted);
    if (found == editor->names.end()) {
      throw LibraryError(FILPAC_E_NOT_FOUND, 0,
                         filpac::quoteName(wanted) + ": not found in " + editor->archive->label);
    }
    return found->second.back();
  });
}

const char* filpac_editor_name(const filpac_editor* editor, uint32_t number, size_t* length) {
  if (editor == nullptr || number >= editor->items.size() || editor->items[number].deleted) {
    return nullptr;
  }
  if (length != nullptr) {
    *length = editor->items[number].name.size();
  }
  return editor->items[number].name.c_str();
}

uint64_t filpac_editor_entry_size(const filpac_editor* editor, uint32_t number) {
  if (editor == nullptr || number >= editor->items.size() || editor->items[number].deleted) {
    return 0;
  }
  return editor->items[number].size;
}

int filpac_editor_replace_path(filpac_editor* editor, uint32_t number, const char* path,
                               filpac_error* error) {
  return guarded(error, -1, [&] {
    filpac_editor& edited = editing::editorOf(editor, "filpac_editor_replace_path");
    filpac_editor::Item& item = editing::liveItem(edited, number, "filpac_editor_replace_path");
    if (path == nullptr) {
      editing::invalid("filpac_editor_replace_path: no path");
    }
    const filpac::FileStamp stamp = editing::foundFile(path);
    // The name stays; the new size must suit it.
    if (const auto problem = sorvel::layoutProblem(item.name, stamp.size)) {
      editing::refuse(FILPAC_E_LAYOUT, path, *problem);
    }
    const std::uint64_t data = edited.dataBytes - item.size + stamp.size;
    editing::admitTotals(edited, edited.live, data);
    item.fromFile = true;
    item.path = path;
    item.stamp = stamp;
    item.size = stamp.size;
    edited.dataBytes = data;
    return 0;
  });
}

int64_t filpac_editor_add_path(filpac_editor* editor, const char* path, const char* name,
                               filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&]() -> std::int64_t {
    filpac_editor& edited = editing::editorOf(editor, "filpac_editor_add_path");
    if (path == nullptr) {
      editing::invalid("filpac_editor_add_path: no path");
    }
    const std::string entryName(name != nullptr ? std::string_view(name)
                                                : filpac::archiveNameOf(path));
    const filpac::FileStamp stamp = editing::foundFile(path);
    editing::admitName(edited, path, entryName, stamp.size, -1);
    editing::admitTotals(edited, std::uint64_t{edited.live} + 1, edited.dataBytes + stamp.size);
    if (edited.items.size() >= UINT32_MAX) {
      editing::invalid("filpac_editor_add_path: no numbers left");
    }
    filpac_editor::Item item;
    item.fromFile = true;
    item.name = entryName;
    item.size = stamp.size;
    item.path = path;
    item.stamp = stamp;
    const auto number = static_cast<std::uint32_t>(edited.items.size());
    edited.items.push_back(std::move(item));
    editing::rememberName(edited, entryName, number);
    ++edited.live;
    edited.dataBytes += stamp.size;
    return number;
  });
}

int filpac_editor_rename(filpac_editor* editor, uint32_t number, const char* name,
                         filpac_error* error) {
  return guarded(error, -1, [&] {
    filpac_editor& edited = editing::editorOf(editor, "filpac_editor_rename");
    filpac_editor::Item& item = editing::liveItem(edited, number, "filpac_editor_rename");
    if (name == nullptr) {
      editing::invalid("filpac_editor_rename: no name");
    }
    const std::string newName(name);
    if (newName == item.name) {
      return 0;
    }
    editing::admitName(edited, newName, newName, item.size, number);
    editing::forgetName(edited, item.name, number);
    item.name = newName;
    editing::rememberName(edited, item.name, number);
    return 0;
  });
}

int filpac_editor_delete(filpac_editor* editor, uint32_t number, filpac_error* error) {
  return guarded(error, -1, [&] {
    filpac_editor& edited = editing::editorOf(editor, "filpac_editor_delete");
    filpac_editor::Item& item = editing::liveItem(edited, number, "filpac_editor_delete");
    editing::forgetName(edited, item.name, number);
    item.deleted = true;
    --edited.live;
    edited.dataBytes -= item.size;
    return 0;
  });
}

int filpac_editor_write_path(filpac_editor* editor, const char* path, unsigned flags,
                             filpac_error* error) {
  return guarded(error, -1, [&] {
    filpac_editor& edited = editing::editorOf(editor, "filpac_editor_write_path");
    if (path == nullptr || (flags & ~unsigned{FILPAC_WRITE_REPLACE}) != 0) {
      editing::invalid("filpac_editor_write_path: no path or unknown flags");
    }
    editing::writeResult(edited, path, (flags & FILPAC_WRITE_REPLACE) != 0);
    return 0;
  });
}

void filpac_editor_free(filpac_editor* editor) {
  delete editor;
}

} // extern "C"
