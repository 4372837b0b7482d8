#include "filpac/create_command.h"

#include "archive/archive_layout.h"
#include "archive/entry_name.h"
#include "common/byte_view.h"
#include "common/errors.h"
#include "common/memory_block.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "filpac/file_placement.h"
#include "filpac/name_quoting.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filpac {
namespace {

using sorvel::UniqueFd;
namespace header = sorvel::header;
namespace record = sorvel::record;

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// Bits 16 to 23 of a size: the byte a record shares with the name.
unsigned sharedByte(std::uint64_t size) noexcept {
  return static_cast<unsigned>((size >> 16) & 0xFFu);
}

// Why a name of `name.size()` bytes cannot stand in a record with `size`,
// or nothing when it can. A name of 11 bytes or fewer is followed by a NUL
// at byte 11 or earlier, so byte 12 may hold anything; a name of 12 bytes
// ends just before byte 12, which must be NUL or it reads as a 13th name
// byte; a name of 13 bytes ends with byte 12 itself.
std::optional<std::string> layoutProblem(std::string_view name, std::uint64_t size) {
  const unsigned actual = sharedByte(size);
  std::string reason;
  if (name.size() == record::kNameSize - 1 && actual != 0) {
    reason = "a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, "
             "or that plus a multiple of 16777216), or readers see a 13th name byte";
  } else if (name.size() == record::kNameSize &&
             actual != static_cast<unsigned char>(name.back())) {
    const std::uint64_t low = std::uint64_t{static_cast<unsigned char>(name.back())} << 16;
    reason = "a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, ";
    reason += hexByte(static_cast<unsigned char>(name.back()));
    reason += " (";
    reason += std::to_string(low);
    reason += " to ";
    reason += std::to_string(low + 0xFFFF);
    reason += " bytes, or that plus a multiple of 16777216)";
  } else {
    return std::nullopt;
  }
  reason += "; this file has ";
  reason += std::to_string(size);
  reason += " bytes (bits 16-23: ";
  reason += hexByte(actual);
  reason += "); a name of 11 bytes or fewer holds any size";
  return reason;
}

// For each input, the index of the first input with the same name (itself
// when it is the first). Sorting indexes keeps the memory at a few bytes
// a file.
std::vector<std::uint32_t> firstOfEachName(std::span<const InputFile> inputs) {
  std::vector<std::uint32_t> first(inputs.size());
  std::iota(first.begin(), first.end(), 0u);
  // A FILE that cannot be read takes no name.
  std::vector<std::uint32_t> order;
  order.reserve(inputs.size());
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].unusable.empty()) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inputs[a].name < inputs[b].name;
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool sameAsPrevious = i > 0 && inputs[order[i]].name == inputs[order[i - 1]].name;
    first[order[i]] = sameAsPrevious ? first[order[i - 1]] : order[i];
  }
  return first;
}

void putU16(std::uint8_t* at, std::uint16_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The word-swapped form that decodeU32 reads: b0 b1 b2 b3 hold bits 16-23,
// 24-31, 0-7 and 8-15.
void putU32(std::uint8_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 16);
  at[1] = static_cast<std::uint8_t>(value >> 24);
  at[2] = static_cast<std::uint8_t>(value);
  at[3] = static_cast<std::uint8_t>(value >> 8);
}

std::string_view errorText(int errorCode) {
  const std::string_view text = sorvel::systemErrorText(errorCode);
  return text.empty() ? std::string_view("unknown error") : text;
}

constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kReplaced = "changed while it was checked";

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

// Opens a FILE for reading. Its type is checked before: O_NONBLOCK and
// O_NOCTTY keep a FIFO or a terminal put in its place since then from
// blocking the run or becoming its controlling terminal, and what was
// opened is then checked to be the file that was checked (isSameFile).
UniqueFd openInput(int directoryFd, const char* path) {
  return UniqueFd(::openat(directoryFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// Whether `opened` is the regular file whose check found `checked`.
bool isSameFile(const struct stat& opened, const struct stat& checked) noexcept {
  return S_ISREG(opened.st_mode) && opened.st_dev == checked.st_dev &&
         opened.st_ino == checked.st_ino;
}

bool operator==(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file is still as its check found it. A write, a truncation or
// a change of its status moves its modification or change time (a change
// inside one tick of the clock that stamps them shows only if it changes
// the size); another file at the name has another inode.
bool isAsChecked(const struct stat& now, const InputFile& input) noexcept {
  return S_ISREG(now.st_mode) && now.st_dev == input.device && now.st_ino == input.inode &&
         static_cast<std::uint64_t>(now.st_size) == input.size && now.st_mtim == input.modified &&
         now.st_ctim == input.changed;
}

// The FILEs as found, and the descriptors kept open for their copy (one
// per FILE, not valid where it was closed again or never opened).
struct Inspection {
  std::vector<InputFile> inputs;
  std::vector<UniqueFd> open;
};

// Finds each FILE: it must be (or lead through symbolic links to) a regular
// file that can be opened for reading. It is opened only after its type is
// known, so that no device or FIFO is ever opened.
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
    struct stat status {};
    if (::fstatat(directoryFd, path.c_str(), &status, 0) != 0) {
      input.unusable = errorText(errno);
    } else if (!S_ISREG(status.st_mode)) {
      input.unusable = kNotRegular;
    } else if (inputs.size() < keep) {
      UniqueFd file = openInput(directoryFd, path.c_str());
      struct stat opened {};
      if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        input.unusable = errorText(errno);
      } else if (!isSameFile(opened, status)) {
        // Something else took the name between the check and the open.
        input.unusable = S_ISREG(opened.st_mode) ? kReplaced : kNotRegular;
      } else {
        status = opened; // what is read is what the archive records
        inspection.open[inputs.size()] = std::move(file);
      }
    } else if (::faccessat(directoryFd, path.c_str(), R_OK, AT_EACCESS) != 0) {
      // Beyond the descriptors it may keep, the right to read stands for
      // the opening; a FILE that cannot be opened after all fails the run.
      input.unusable = errorText(errno);
    }
    if (S_ISREG(status.st_mode)) {
      input.size = static_cast<std::uint64_t>(status.st_size);
      input.device = status.st_dev;
      input.inode = status.st_ino;
      input.modified = status.st_mtim;
      input.changed = status.st_ctim;
    }
    inputs.push_back(input);
  }
  return inspection;
}

[[noreturn]] void failOn(std::string_view path, std::string_view what, int errorCode) {
  throw Failure(quoteName(path), what, errorCode);
}

[[noreturn]] void failChanged(std::string_view path) {
  throw Failure(quoteName(path), "changed while it was read");
}

// Reads into `buffer` until it is full or the file ends; returns how many
// bytes came.
std::size_t readFully(int fd, std::string_view path, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      failOn(path, "cannot read", errno);
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Appends each FILE's data to the archive. Small files are read into one
// buffer that is written when full, as a few hundred of them fit in one
// write. Larger ones go from file to file inside the kernel where the system
// allows it, stepping down once for the rest of the run when a method is
// refused for these descriptors: copy_file_range (file to file), sendfile
// (file to anything, a pipe included), then read and write through the
// buffer. Each FILE must end right after `size` bytes: one that ends early
// or has more has changed while it was read.
//
// For an archive that will be synced, the writing back of what was copied
// is started every few MiB, so that the disk works while the copy goes on
// and the final sync has little left to wait for.
class DataCopier {
public:
  // `offset`: where the data starts in the archive.
  DataCopier(int outFd, std::string_view archivePath, std::uint64_t offset, bool startWriteback)
      : out_(outFd), archivePath_(archivePath), startWriteback_(startWriteback), written_(offset),
        buffer_(sorvel::MemoryBlock::allocate(kBufferSize)) {}

  void copy(int in, std::string_view inPath, std::uint64_t size) {
    if (size < kSmallFile) {
      copySmall(in, inPath, static_cast<std::size_t>(size));
    } else {
      copyLarge(in, inPath, size);
    }
  }

  // Writes what the buffer still holds.
  void flush() {
    if (const int errorCode = sorvel::writeAll(out_, buffer_.data(), used_)) {
      failOn(archivePath_, "cannot write", errorCode);
    }
    written(used_);
    used_ = 0;
  }

private:
  enum class Method { kCopyFileRange, kSendfile, kReadWrite };
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  static constexpr std::size_t kSmallFile = std::size_t{64} << 10;
  // The most one call moves, and the step at which writing back starts.
  static constexpr std::size_t kChunk = std::size_t{8} << 20;

  void written(std::size_t bytes) {
    written_ += bytes;
    if (startWriteback_ && written_ - started_ >= kChunk) {
      // Only a hint: the final fsync reports any failure.
      (void)::sync_file_range(out_, static_cast<off_t>(started_),
                              static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
  }

  // One read of one byte more than the size both copies the data and
  // shows that the file ends there: a regular file gives less than asked
  // only at its end. Anything else is read on to its end and must come to
  // exactly the size.
  void copySmall(int in, std::string_view inPath, std::size_t size) {
    if (used_ + size + 1 > buffer_.size()) {
      flush();
    }
    std::uint8_t* at = buffer_.data() + used_;
    ssize_t got;
    do {
      got = ::read(in, at, size + 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      failOn(inPath, "cannot read", errno);
    }
    const auto first = static_cast<std::size_t>(got);
    if (first > size ||
        (first < size && first + readFully(in, inPath, at + first, size + 1 - first) != size)) {
      failChanged(inPath);
    }
    used_ += size;
  }

  void copyLarge(int in, std::string_view inPath, std::uint64_t size) {
    flush();
    std::uint64_t done = 0;
    while (done < size) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kChunk));
      const std::size_t moved = step(in, inPath, want);
      if (moved == 0) {
        failChanged(inPath);
      }
      done += moved;
    }
    std::uint8_t extra;
    if (readFully(in, inPath, &extra, 1) != 0) {
      failChanged(inPath);
    }
  }

  // Errors that belong to the writing side when a call does both.
  static bool isWriteError(int errorCode) noexcept {
    return errorCode == ENOSPC || errorCode == EDQUOT || errorCode == EFBIG || errorCode == EPIPE ||
           errorCode == EROFS;
  }
  // Errors that say this method does not work for these descriptors.
  static bool isRefusal(int errorCode) noexcept {
    return errorCode == EXDEV || errorCode == EINVAL || errorCode == EOPNOTSUPP ||
           errorCode == ENOSYS || errorCode == EBADF || errorCode == ETXTBSY || errorCode == EPERM;
  }

  std::size_t step(int in, std::string_view inPath, std::size_t want) {
    for (;;) {
      ssize_t moved = -1;
      switch (method_) {
      case Method::kCopyFileRange:
        moved = ::copy_file_range(in, nullptr, out_, nullptr, want, 0);
        break;
      case Method::kSendfile:
        moved = ::sendfile(out_, in, nullptr, want);
        break;
      case Method::kReadWrite: {
        const std::size_t got = readFully(in, inPath, buffer_.data(), std::min(want, kBufferSize));
        used_ = got;
        flush();
        return got;
      }
      }
      if (moved >= 0) {
        written(static_cast<std::size_t>(moved));
        return static_cast<std::size_t>(moved);
      }
      const int errorCode = errno;
      if (errorCode == EINTR) {
        continue;
      }
      if (isRefusal(errorCode)) {
        method_ = method_ == Method::kCopyFileRange ? Method::kSendfile : Method::kReadWrite;
        continue;
      }
      if (isWriteError(errorCode)) {
        failOn(archivePath_, "cannot write", errorCode);
      }
      failOn(inPath, "cannot read", errorCode);
    }
  }

  int out_;
  std::string_view archivePath_;
  bool startWriteback_;
  std::uint64_t written_;     // bytes written to the archive
  std::uint64_t started_ = 0; // of which writing back has been started
  Method method_ = Method::kCopyFileRange;
  sorvel::MemoryBlock buffer_;
  std::size_t used_ = 0; // bytes of the buffer not yet written
};

// Fails unless the FILE open at `fd` is still as its check found it.
void checkUnchanged(int fd, const InputFile& input) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    failOn(input.path, "cannot read", errno);
  }
  if (!isAsChecked(status, input)) {
    failChanged(input.path);
  }
}

// Copies one FILE's data, from the descriptor its check left open or from
// the FILE opened again, which must still be the file that was checked, as
// it was. After the copy the file must still be as it was: one rewritten
// in place while it was read would leave old and new data side by side in
// the archive.
void copyInput(DataCopier& copier, int directoryFd, const InputFile& input, UniqueFd file) {
  if (!file.valid()) {
    const std::string path(input.path);
    file = openInput(directoryFd, path.c_str());
    if (!file.valid()) {
      failOn(input.path, "cannot open", errno);
    }
    checkUnchanged(file.get(), input);
  }
  copier.copy(file.get(), input.path, input.size);
  checkUnchanged(file.get(), input);
}

// Where the archive goes, checked before anything is written, and the file
// that becomes it: a temporary file in the archive's directory (unnamed
// where the file system allows, so that a run that is interrupted, even
// killed, leaves nothing behind), synced, and only then given the
// archive's name.
class ArchiveTarget {
public:
  ArchiveTarget(std::string_view path, bool force, std::vector<Refusal>& refusals)
      : path_(path), force_(force) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string_view::npos ? std::string(".")
                                  : slash == 0                    ? std::string("/")
                                               : std::string(path.substr(0, slash));
    base_ = std::string(archiveNameOf(path));
    directory_ = UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory_.valid()) {
      refuse(refusals, errorText(errno));
      return;
    }
    if (base_.empty() || base_ == "." || base_ == "..") {
      refuse(refusals, "is a directory");
      return;
    }
    struct stat status {};
    if (::fstatat(directory_.get(), base_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!force_) {
        refuse(refusals, "exists, not replaced (use --force)");
      } else if (S_ISDIR(status.st_mode)) {
        refuse(refusals, "is a directory");
      } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        refuse(refusals, "not a regular file, not replaced");
      }
    } else if (errno != ENOENT) {
      refuse(refusals, errorText(errno));
    }
    if (::faccessat(directory_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
      refuse(refusals, errorText(errno));
    }
  }

  // Makes the file the archive is written into.
  int open() {
    if (const int errorCode = file_.create(directory_.get())) {
      failOn(path_, "cannot create", errorCode);
    }
    return file_.fd();
  }

  // Syncs the complete file and gives it the archive's name: without
  // --force only where nothing stands, with it by a rename over what stands
  // there. The directory is synced last, so that the name too survives a
  // crash.
  void commit() {
    if (::fsync(file_.fd()) != 0) {
      failOn(path_, "cannot write", errno);
    }
    if (const int errorCode = file_.commit(base_, force_)) {
      if (errorCode == EEXIST && !force_) {
        throw Failure(quoteName(path_), "exists, not replaced (use --force)");
      }
      failOn(path_, "cannot write", errorCode);
    }
    if (::fsync(directory_.get()) != 0) {
      failOn(path_, "cannot write", errno);
    }
  }

private:
  void refuse(std::vector<Refusal>& refusals, std::string_view reason) {
    refusals.push_back({path_, std::string(reason)});
  }

  std::string path_;
  std::string base_;
  bool force_;
  UniqueFd directory_;
  TemporaryFile file_;
};

void report(Context& context, const std::vector<Refusal>& refusals) {
  for (const Refusal& refusal : refusals) {
    reportProblem(context, quoteName(refusal.subject), refusal.reason);
  }
}

} // namespace

std::string_view archiveNameOf(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::uint64_t archiveSize(std::span<const InputFile> inputs) noexcept {
  std::uint64_t total = header::kSize + std::uint64_t{record::kSize} * inputs.size();
  for (const InputFile& input : inputs) {
    total = input.size > UINT64_MAX - total ? UINT64_MAX : total + input.size;
  }
  return total;
}

std::vector<Refusal> checkInputs(std::string_view archive, std::span<const InputFile> inputs) {
  std::vector<Refusal> refusals;
  const std::vector<std::uint32_t> first = firstOfEachName(inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const InputFile& input = inputs[i];
    const auto refuse = [&](std::string reason) {
      refusals.push_back({std::string(input.path), std::move(reason)});
    };
    if (!input.unusable.empty()) {
      refuse(std::string(input.unusable));
      continue;
    }
    const std::string_view name = input.name;
    const bool valid = sorvel::isValidUtf8(sorvel::asBytes(name));
    if (!valid) {
      refuse("its name is not valid UTF-8, which readers refuse");
    }
    if (!sorvel::isPlainFileName(name)) {
      refuse(name.find_first_of("\\:") != std::string_view::npos
                 ? "its name holds \"\\\" or \":\", which readers refuse"
                 : "its name is empty, \".\" or \"..\", which readers refuse");
    }
    if (valid && sorvel::hasControlCharacter(name)) {
      refuse("its name holds a control character");
    }
    if (name.size() > record::kNameSize) {
      refuse("its name is " + std::to_string(name.size()) + " bytes long; a name holds at most 13");
    } else if (auto problem = layoutProblem(name, input.size)) {
      refuse(std::move(*problem));
    }
    if (first[i] != i) {
      refuse(inputs[first[i]].path == input.path
                 ? std::string("is given more than once")
                 : "its name is also the name of " + quoteName(inputs[first[i]].path));
    }
  }
  if (inputs.size() > kMaxFiles) {
    refusals.push_back({std::string(archive),
                        std::to_string(inputs.size()) + " files; an archive holds at most 65535"});
  }
  const std::uint64_t total = archiveSize(inputs);
  if (total > kMaxArchiveSize) {
    refusals.push_back(
        {std::string(archive), "the archive would be " + std::to_string(total) +
                                   " bytes; it must stay below 4 GiB (at most 4294967295 bytes)"});
  }
  return refusals;
}

std::vector<std::uint8_t> encodeDirectory(std::span<const InputFile> inputs) {
  std::vector<std::uint8_t> bytes(header::kSize + std::size_t{record::kSize} * inputs.size());
  putU16(bytes.data() + header::kCountOffset, static_cast<std::uint16_t>(inputs.size()));
  std::copy(header::kSignature.begin(), header::kSignature.end(),
            bytes.begin() + header::kSignatureOffset);
  auto offset = static_cast<std::uint32_t>(bytes.size());
  std::uint8_t* base = bytes.data() + header::kSize;
  for (const InputFile& input : inputs) {
    std::copy(input.name.begin(), input.name.end(), base + record::kNameOffset);
    // Written after the name: for a name of 13 bytes the checks made its
    // last byte equal to this byte of the size, for shorter ones the size
    // alone decides byte 12.
    putU32(base + record::kSizeOffset, static_cast<std::uint32_t>(input.size));
    putU32(base + record::kDataOffsetOffset, offset);
    offset += static_cast<std::uint32_t>(input.size);
    base += record::kSize;
  }
  return bytes;
}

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
    target.emplace(archive, invocation.force, refusals);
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

  Inspection inspection = inspectInputs(directoryFd, invocation.files);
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

  const int outFd = toStdout ? STDOUT_FILENO : target->open();
  const std::vector<std::uint8_t> head = encodeDirectory(inputs);
  if (const int errorCode = sorvel::writeAll(outFd, head.data(), head.size())) {
    failOn(archive, "cannot write", errorCode);
  }
  DataCopier copier(outFd, archive, head.size(), target.has_value());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    copyInput(copier, directoryFd, inputs[i], std::move(inspection.open[i]));
  }
  copier.flush();
  if (target) {
    target->commit();
  }
}

} // namespace filpac
