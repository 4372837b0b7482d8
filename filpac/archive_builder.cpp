#include "filpac/archive_builder.h"

#include "archive/archive_encoding.h"
#include "archive/archive_layout.h"
#include "archive/entry_rules.h"
#include "common/errors.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <new>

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
    sorvel::UniqueFd file(openInputAt(directoryFd, path));
    sorvel::FileVersion opened;
    int openError = file.valid() ? 0 : errno;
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
  // costs no index. The index holds views into text_: where text_ has
  // moved, it is made again.
  if (indexedText_ != text_.data()) {
    names_.clear();
    indexed_ = 0;
    indexedText_ = text_.data();
  }
  for (; indexed_ < entries_.size(); ++indexed_) {
    names_.insert_or_assign(nameOf(indexed_), indexed_);
  }
  if (const auto earlier = names_.find(name); earlier != names_.end()) {
    const std::string_view earlierSubject = pathOf(earlier->second);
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

std::uint32_t ArchiveBuilder::addText(std::string_view text) {
  // Offsets are 32 bits: no archive's names and paths come near 4 GiB.
  if (text.size() >= UINT32_MAX - text_.size()) {
    throw std::bad_alloc();
  }
  const auto offset = static_cast<std::uint32_t>(text_.size());
  text_.append(text);
  text_.push_back('\0'); // a path is opened as it is kept
  return offset;
}

ArchiveBuilder::Entry& ArchiveBuilder::addEntry(std::string_view name, std::string_view path,
                                                std::uint64_t size) {
  // Both texts are appended before the entry is, so that a failure leaves
  // no entry behind (only unused text).
  const std::uint32_t pathAt = addText(path);
  std::uint32_t nameAt = 0;
  // (std::less_equal: the pointers may point into different objects.)
  const std::less_equal<const char*> notAfter;
  if (!path.empty() && notAfter(path.data(), name.data()) &&
      notAfter(name.data(), path.data() + path.size()) &&
      name.data() + name.size() == path.data() + path.size()) {
    // A file's name is usually the last component of its path.
    nameAt = pathAt + static_cast<std::uint32_t>(name.data() - path.data());
  } else {
    nameAt = addText(name);
  }
  Entry& entry = entries_.emplace_back();
  entry.path = pathAt;
  entry.name = nameAt;
  entry.nameLength = static_cast<std::uint32_t>(name.size());
  entry.size = size;
  dataBytes_ += size;
  return entry;
}

template <typename Value>
void ArchiveBuilder::extendRuns(std::vector<Run<Value>>& runs, std::size_t index, Value value) {
  if (runs.empty() || runs.back().value != value) {
    runs.push_back({index, value});
  }
}

template <typename Value>
Value ArchiveBuilder::runValue(const std::vector<Run<Value>>& runs, std::size_t index) noexcept {
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), index,
      [](std::size_t wanted, const Run<Value>& run) { return wanted < run.first; });
  return after == runs.begin() ? Value{} : std::prev(after)->value;
}

void ArchiveBuilder::addFile(std::string_view name, std::string_view path, int directoryFd,
                             sorvel::UniqueFd fd, const FileStamp& stamp) {
  const std::size_t index = entries_.size();
  // The runs first: a failure there leaves the entries as they were, and a
  // run that starts past the last entry is never looked at.
  extendRuns(devices_, index, stamp.device);
  extendRuns(directories_, index, directoryFd);
  Entry& entry = addEntry(name, path, stamp.size);
  entry.fd = std::move(fd);
  entry.inode = stamp.inode;
  entry.modifiedSeconds = stamp.modified.seconds;
  entry.modifiedNanos = static_cast<std::uint32_t>(stamp.modified.nanoseconds);
  entry.changedSeconds = stamp.changed.seconds;
  entry.changedNanos = static_cast<std::uint32_t>(stamp.changed.nanoseconds);
}

void ArchiveBuilder::addBytes(std::string_view name, std::string_view subject,
                              std::vector<std::uint8_t> bytes) {
  bytes_.push_back(std::move(bytes));
  const std::uint64_t size = bytes_.back().size();
  try {
    Entry& entry = addEntry(name, subject, size);
    entry.modifiedNanos = kBytes;
    entry.inode = bytes_.size() - 1;
  } catch (...) {
    bytes_.pop_back();
    throw;
  }
}

void ArchiveBuilder::addWritten(std::string_view name, std::string_view subject, std::uint64_t size,
                                DataWriter write) {
  writers_.push_back(std::move(write));
  try {
    Entry& entry = addEntry(name, subject, size);
    entry.modifiedNanos = kWritten;
    entry.inode = writers_.size() - 1;
  } catch (...) {
    writers_.pop_back();
    throw;
  }
}

std::string_view ArchiveBuilder::nameOf(std::size_t index) const noexcept {
  const Entry& entry = entries_[index];
  return std::string_view(text_).substr(entry.name, entry.nameLength);
}

std::string_view ArchiveBuilder::pathOf(std::size_t index) const noexcept {
  return std::string_view(text_.data() + entries_[index].path);
}

bool ArchiveBuilder::isFileAt(std::size_t index, std::uint64_t device,
                              std::uint64_t inode) const noexcept {
  const Entry& entry = entries_[index];
  return entry.modifiedNanos < kWritten && entry.inode == inode &&
         runValue(devices_, index) == device;
}

FileStamp ArchiveBuilder::stampOf(std::size_t index) const noexcept {
  const Entry& entry = entries_[index];
  FileStamp stamp;
  stamp.size = entry.size;
  stamp.device = runValue(devices_, index);
  stamp.inode = entry.inode;
  stamp.modified.seconds = entry.modifiedSeconds;
  stamp.modified.nanoseconds = entry.modifiedNanos;
  stamp.changed.seconds = entry.changedSeconds;
  stamp.changed.nanoseconds = entry.changedNanos;
  return stamp;
}

std::uint64_t ArchiveBuilder::length() const noexcept {
  return sorvel::archiveLength(entries_.size(), dataBytes_);
}

// A file's data comes from the descriptor kept open since it was found, or
// from the file opened again, which must still be the file that was found,
// as it was. After the copy the file must still be as it was: one rewritten
// in place while it was read would leave old and new data side by side in
// the archive.
void ArchiveBuilder::copyEntry(DataCopier& copier, std::size_t index, int outFd) {
  Entry& entry = entries_[index];
  if (entry.modifiedNanos == kWritten) {
    // It writes at the descriptor's position: what the copier holds goes
    // first.
    if (const DataWriter& write = writers_[entry.inode]) {
      copier.flush();
      write(outFd);
    }
    return;
  }
  if (entry.modifiedNanos == kBytes) {
    const std::vector<std::uint8_t>& bytes = bytes_[entry.inode];
    copier.copyBytes(bytes.data(), bytes.size());
    return;
  }
  const char* const path = text_.data() + entry.path;
  const FileStamp stamp = stampOf(index);
  sorvel::UniqueFd reopened;
  int fd = entry.fd.get();
  if (!entry.fd.valid()) {
    reopened = sorvel::UniqueFd(openInputAt(runValue(directories_, index), path));
    if (!reopened.valid()) {
      throw Failure(quoteName(path), "cannot open", errno);
    }
    fd = reopened.get();
    checkUnchanged(fd, path, stamp);
  }
  copier.copy(fd, path, entry.size);
  checkUnchanged(fd, path, stamp);
}

// The header and the directory, written a piece at a time: for an archive
// of many entries a copy of the whole directory would weigh more than the
// entries' own records.
void ArchiveBuilder::writeDirectory(int outFd, std::string_view archivePath) const {
  constexpr std::size_t kRecordsAtOnce = 2048;
  std::vector<std::uint8_t> piece(sorvel::header::kSize +
                                  std::size_t{sorvel::record::kSize} *
                                      std::min(entries_.size(), kRecordsAtOnce));
  auto offset = static_cast<std::uint32_t>(sorvel::directoryEnd(entries_.size()));
  std::size_t index = 0;
  std::size_t used = sorvel::header::kSize;
  sorvel::encodeHeader(piece.data(), entries_.size());
  for (;;) {
    for (; index < entries_.size() && used + sorvel::record::kSize <= piece.size(); ++index) {
      sorvel::encodeRecord(piece.data() + used, {nameOf(index), entries_[index].size}, offset);
      offset += static_cast<std::uint32_t>(entries_[index].size);
      used += sorvel::record::kSize;
    }
    if (const int errorCode = sorvel::writeAll(outFd, piece.data(), used)) {
      throw Failure(quoteName(archivePath), "cannot write", errorCode);
    }
    if (index == entries_.size()) {
      return;
    }
    std::fill(piece.begin(), piece.end(), std::uint8_t{0});
    used = 0;
  }
}

void ArchiveBuilder::writeTo(int outFd, std::string_view archivePath, bool startWriteback) {
  writeDirectory(outFd, archivePath);
  DataCopier copier(outFd, archivePath, sorvel::directoryEnd(entries_.size()), startWriteback);
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    copyEntry(copier, index, outFd);
  }
  copier.flush();
}

} // namespace filpac
