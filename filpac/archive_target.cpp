/*
 * Checks the place an archive is to be written to, then writes it there through a temporary file.
 * The constructor splits the path, opens its directory and collects refusals instead of throwing;
 * open() and commit() work through that same directory descriptor and throw Failure. A caller
 * looks at the refusals first, then calls open(), writes the data, and calls commit() last.
 */
#include "filpac/archive_target.h"

#include "common/errors.h"
#include "filpac/name_quoting.h"
#include "system/directory.h"
#include "system/output_file.h"
#include "system/write_access.h"

#include <cerrno>

namespace filpac {
namespace {

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

[[noreturn]] void failOn(std::string_view path, std::string_view what, int errorCode) {
  throw Failure(quoteName(path), what, errorCode);
}

} // namespace

ArchiveTarget::ArchiveTarget(std::string_view path, bool replace, std::string_view existsReason,
                             std::vector<Refusal>& refusals)
    : path_(path), replace_(replace), existsReason_(existsReason) {
  // "a.pac" gives ".", "/a.pac" gives "/" and "x/a.pac" gives "x". The root needs its own case
  // because the text before its slash is empty.
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string_view::npos ? std::string(".")
                                : slash == 0                    ? std::string("/")
                                             : std::string(path.substr(0, slash));
  base_ = std::string(archiveNameOf(path));
  // Without the directory's descriptor none of the later checks can run, so this refusal ends
  // them.
  if (const int errorCode = sorvel::openDirectory(directory, directory_); errorCode != 0) {
    refuse(refusals, errorText(errorCode), Problem::kSystem, errorCode);
    return;
  }
  if (base_.empty() || base_ == "." || base_ == "..") {
    refuse(refusals, "is a directory", Problem::kNotReplaceable, EISDIR);
    return;
  }
  sorvel::FileStatus status;
  using Kind = sorvel::FileStatus::Kind;
  // ENOENT is the good case here: the name is free. Any other error is a refusal of its own.
  if (const int found = sorvel::statusAt(directory_.get(), base_, status); found == 0) {
    if (!replace_) {
      refuse(refusals, existsReason_, Problem::kExists, EEXIST);
    } else if (status.kind == Kind::kDirectory) {
      refuse(refusals, "is a directory", Problem::kNotReplaceable, EISDIR);
    } else if (status.kind != Kind::kRegular && status.kind != Kind::kLink) {
      refuse(refusals, "not a regular file, not replaced", Problem::kNotReplaceable);
    }
  } else if (found != ENOENT) {
    refuse(refusals, errorText(found), Problem::kSystem, found);
  }
  // Also asked after a refusal above, so one path can add two refusals, such as an existing file
  // in a directory that cannot be written in.
  if (const int errorCode = sorvel::mayWriteIn(directory_.get()); errorCode != 0) {
    refuse(refusals, errorText(errorCode), Problem::kSystem, errorCode);
  }
}

void ArchiveTarget::refuse(std::vector<Refusal>& refusals, std::string_view reason, Problem problem,
                           int errorCode) {
  refusals.push_back({path_, std::string(reason)});
  // The first problem stays: a later refusal is still listed but does not change the code the
  // caller maps.
  if (problem_ == Problem::kNone) {
    problem_ = problem;
    problemError_ = errorCode;
  }
}

int ArchiveTarget::open() {
  if (const int errorCode = file_.create(directory_.get())) {
    failOn(path_, "cannot create", errorCode);
  }
  return file_.fd();
}

void ArchiveTarget::commit() {
  // The data must be on disk before the name is given, or a crash could leave the name on an
  // incomplete archive.
  if (const int errorCode = sorvel::syncFile(file_.fd()); errorCode != 0) {
    failOn(path_, "cannot write", errorCode);
  }
  if (const int errorCode = file_.commit(base_, replace_)) {
    // The constructor found the name free, but another process may have taken it since. The caller
    // gets the same reason as for an early refusal, under a type it can tell apart.
    if (errorCode == EEXIST && !replace_) {
      throw TargetExists(quoteName(path_), existsReason_);
    }
    failOn(path_, "cannot write", errorCode);
  }
  // At this point the archive already stands under its name, so a failure here does not mean that
  // the old state was kept.
  if (const int errorCode = sorvel::syncDirectory(directory_.get()); errorCode != 0) {
    failOn(path_, "cannot write", errorCode);
  }
}

} // namespace filpac
