#include "filpac/archive_builder.h"

#include "archive/archive_encoding.h"
#include "archive/archive_layout.h"
#include "archive/entry_rules.h"
#include "common/errors.h"
#include "filpac/name_quoting.h"

#include <cerrno>

namespace filpac {
namespace {

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

bool isRegular(const sorvel::FileVersion& version) noexcept {
  return version.status.kind == sorvel::FileStatus::Kind::kRegular;
}

// Whether `opened` is the regular file whose check found `checked`.
bool isSameFile(const sorvel::FileVersion& opened, const sorvel::FileVersion& checked) noexcept {
  return isRegular(opened) && opened.status.identity == checked.status.identity;
}

} // namespace

FoundFile findFile(int directoryFd, const char* path, bool open) {
  FoundFile found;
  if (const int errorCode = sorvel::fileVersionAt(directoryFd, path, found.status)) {
    found.errorCode = errorCode;
    found.unusable = errorText(found.errorCode);
  } else if (!isRegular(found.status)) {
    found.unusable = kNotRegular;
  } else if (open) {
    sorvel::UniqueFd file;
    sorvel::FileVersion opened;
    int openError = sorvel::openForReadingAt(directoryFd, path, file);
    if (openError == 0) {
      openError = sorvel::fileVersion(file.get(), opened);
    }
    if (openError != 0) {
      found.errorCode = openError;
      found.unusable = errorText(found.errorCode);
    } else if (!isSameFile(opened, found.status)) {
      // Something else took the name between the check and the open.
      found.unusable = isRegular(opened) ? kReplaced : kNotRegular;
    } else {
      found.status = opened; // what is read is what the archive records
      found.fd = std::move(file);
    }
  } else if (const int denied = sorvel::mayReadAt(directoryFd, path); denied != 0) {
    // The right to read stands for the opening; a FILE that cannot be
    // opened after all fails the run.
    found.errorCode = denied;
    found.unusable = errorText(found.errorCode);
  }
  return found;
}

std::optional<ArchiveBuilder::EntryRefusal> ArchiveBuilder::refusalFor(std::string_view subject,
                                                                       std::string_view name,
                                                                       std::uint64_t size) const {
  const auto refusal = [&](Problem problem, std::string_view reason) {
    std::string message = quoteName(subject);
    message += ": ";
    message += reason;
    return EntryRefusal{problem, std::move(message)};
  };
  std::vector<std::string> reasons = sorvel::nameRefusals(name);
  if (!reasons.empty()) {
    return refusal(Problem::kBadName, reasons.front());
  }
  if (auto problem = sorvel::layoutProblem(name, size)) {
    return refusal(Problem::kLayout, *problem);
  }
  // The names are indexed here, as far as entries were added since, so that
  // a set added without asking (filpac create checked its FILEs as a set)
  // costs no index.
  for (; indexed_ < entries_.size(); ++indexed_) {
    names_.insert_or_assign(entries_[indexed_].name, indexed_);
  }
  if (const auto earlier = names_.find(name); earlier != names_.end()) {
    const std::string& earlierSubject = entries_[earlier->second].path;
    return refusal(Problem::kDuplicate,
                   earlierSubject == subject
                       ? std::string("is given more than once")
                       : "its name is also the name of " + quoteName(earlierSubject));
  }
  if (entries_.size() + 1 > sorvel::kMaxEntries) {
    return refusal(Problem::kTooMany, sorvel::tooManyEntries(entries_.size() + 1));
  }
  const std::uint64_t data = size > UINT64_MAX - dataBytes_ ? UINT64_MAX : dataBytes_ + size;
  const std::uint64_t total = sorvel::archiveLength(entries_.size() + 1, data);
  if (total > sorvel::kMaxArchiveLength) {
    return refusal(Problem::kTooLarge, sorvel::tooLong(total));
  }
  return std::nullopt;
}

void ArchiveBuilder::addFile(std::string name, std::string path, int directoryFd,
                             sorvel::UniqueFd fd, const FileStamp& stamp) {
  Entry& entry = entries_.emplace_back();
  entry.name = std::move(name);
  entry.size = stamp.size;
  entry.path = std::move(path);
  entry.directoryFd = directoryFd;
  entry.fd = std::move(fd);
  entry.stamp = stamp;
  entry.fromFile = true;
  remember(entry);
}

void ArchiveBuilder::addBytes(std::string name, std::string subject,
                              std::vector<std::uint8_t> bytes) {
  Entry& entry = entries_.emplace_back();
  entry.name = std::move(name);
  entry.path = std::move(subject);
  entry.size = bytes.size();
  entry.produced = std::make_unique<Entry::Produced>();
  entry.produced->bytes = std::move(bytes);
  remember(entry);
}

void ArchiveBuilder::addWritten(std::string name, std::string subject, std::uint64_t size,
                                DataWriter write) {
  Entry& entry = entries_.emplace_back();
  entry.name = std::move(name);
  entry.path = std::move(subject);
  entry.size = size;
  entry.produced = std::make_unique<Entry::Produced>();
  entry.produced->write = std::move(write);
  remember(entry);
}

void ArchiveBuilder::remember(const Entry& entry) noexcept {
  dataBytes_ += entry.size;
}

std::uint64_t ArchiveBuilder::length() const noexcept {
  return sorvel::archiveLength(entries_.size(), dataBytes_);
}

// A file's data comes from the descriptor kept open since it was found, or
// from the file opened again, which must still be the file that was found,
// as it was. After the copy the file must still be as it was: one rewritten
// in place while it was read would leave old and new data side by side in
// the archive.
void ArchiveBuilder::copyEntry(DataCopier& copier, Entry& entry, int outFd) {
  if (!entry.fromFile && entry.produced->write) {
    // It writes at the descriptor's position: what the copier holds goes
    // first.
    copier.flush();
    entry.produced->write(outFd);
    return;
  }
  if (!entry.fromFile) {
    copier.copyBytes(entry.produced->bytes.data(), entry.produced->bytes.size());
    return;
  }
  sorvel::UniqueFd reopened;
  int fd = entry.fd.get();
  if (!entry.fd.valid()) {
    reopened = sorvel::UniqueFd(openInputAt(entry.directoryFd, entry.path.c_str()));
    if (!reopened.valid()) {
      throw Failure(quoteName(entry.path), "cannot open", errno);
    }
    fd = reopened.get();
    checkUnchanged(fd, entry.path, entry.stamp);
  }
  copier.copy(fd, entry.path, entry.size);
  checkUnchanged(fd, entry.path, entry.stamp);
}

void ArchiveBuilder::writeTo(int outFd, std::string_view archivePath, bool startWriteback) {
  std::vector<sorvel::EntryLayout> layout;
  layout.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    layout.push_back({entry.name, entry.size});
  }
  const std::vector<std::uint8_t> head = sorvel::encodeDirectory(layout);
  layout = {};
  if (const int errorCode = sorvel::writeAll(outFd, head.data(), head.size())) {
    throw Failure(quoteName(archivePath), "cannot write", errorCode);
  }
  DataCopier copier(outFd, archivePath, head.size(), startWriteback);
  for (Entry& entry : entries_) {
    copyEntry(copier, entry, outFd);
  }
  copier.flush();
}

} // namespace filpac
