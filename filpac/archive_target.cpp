#include "filpac/archive_target.h"

#include "common/errors.h"
#include "filpac/name_quoting.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string_view::npos ? std::string(".")
                                : slash == 0                    ? std::string("/")
                                             : std::string(path.substr(0, slash));
  base_ = std::string(archiveNameOf(path));
  directory_ = sorvel::UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.valid()) {
    const int errorCode = errno;
    refuse(refusals, errorText(errorCode), Problem::kSystem, errorCode);
    return;
  }
  if (base_.empty() || base_ == "." || base_ == "..") {
    refuse(refusals, "is a directory", Problem::kNotReplaceable, EISDIR);
    return;
  }
  struct stat status {};
  if (::fstatat(directory_.get(), base_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!replace_) {
      refuse(refusals, existsReason_, Problem::kExists, EEXIST);
    } else if (S_ISDIR(status.st_mode)) {
      refuse(refusals, "is a directory", Problem::kNotReplaceable, EISDIR);
    } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      refuse(refusals, "not a regular file, not replaced", Problem::kNotReplaceable);
    }
  } else if (errno != ENOENT) {
    const int errorCode = errno;
    refuse(refusals, errorText(errorCode), Problem::kSystem, errorCode);
  }
  if (::faccessat(directory_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const int errorCode = errno;
    refuse(refusals, errorText(errorCode), Problem::kSystem, errorCode);
  }
}

void ArchiveTarget::refuse(std::vector<Refusal>& refusals, std::string_view reason, Problem problem,
                           int errorCode) {
  refusals.push_back({path_, std::string(reason)});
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
  if (::fsync(file_.fd()) != 0) {
    failOn(path_, "cannot write", errno);
  }
  if (const int errorCode = file_.commit(base_, replace_)) {
    if (errorCode == EEXIST && !replace_) {
      throw TargetExists(quoteName(path_), existsReason_);
    }
    failOn(path_, "cannot write", errorCode);
  }
  if (::fsync(directory_.get()) != 0) {
    failOn(path_, "cannot write", errno);
  }
}

} // namespace filpac
