/**
 * @file filpac.hpp
 * @brief The C++20 interface of libfilpac.
 *
 * A header-only layer over the C interface (filpac.h): the library keeps
 * one binary interface, the C one, and this header gives it RAII owners,
 * standard types and exceptions. Every function that can fail throws
 * filpac::Error, which carries the C interface's code, the system's error
 * number and the message; nothing else is thrown but std::bad_alloc.
 *
 * Threads: as for the C interface, a filpac::Archive may be read from many
 * threads at once (every const member function); a Reader, a Writer and a
 * Findings object belong to one thread at a time.
 */
#ifndef FILPAC_FILPAC_HPP
#define FILPAC_FILPAC_HPP

#include <filpac/filpac.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace filpac {

/** A failure of the library: the code, the system's error number (or 0)
 * and the message. */
class Error : public std::runtime_error {
public:
  /** An error of `code`, with the system's error number `systemError` (or
   * 0) and `message`, which what() returns. */
  Error(filpac_code code, int systemError, const std::string& message)
      : std::runtime_error(message), code_(code), systemError_(systemError) {}
  /** The same with the reason, the message without its subject (see
   * filpac_error_reason()). */
  Error(filpac_code code, int systemError, const std::string& message, const std::string& reason)
      : std::runtime_error(message), code_(code), systemError_(systemError), reason_(reason) {}
  /** What went wrong, as the C interface's code says it. */
  filpac_code code() const noexcept { return code_; }
  /** The system's error number (errno) where one is to blame, or 0. */
  int systemError() const noexcept { return systemError_; }
  /** What went wrong without the subject the message begins with, for a
   * caller that names the subject itself; what() when there is none. */
  const char* reason() const noexcept { return reason_.empty() ? what() : reason_.c_str(); }

private:
  filpac_code code_;
  int systemError_;
  std::string reason_;
};

namespace detail {

/** A filpac_error for one call; throws what it holds. */
class ErrorSlot {
public:
  ErrorSlot() : error_(filpac_error_new()) {
    if (error_ == nullptr) {
      throw std::bad_alloc();
    }
  }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { filpac_error_free(error_); }
  filpac_error* get() noexcept { return error_; }
  [[noreturn]] void raise() const {
    if (filpac_error_code(error_) == FILPAC_E_NO_MEMORY) {
      throw std::bad_alloc();
    }
    throw Error(filpac_error_code(error_), filpac_error_system(error_),
                filpac_error_message(error_), filpac_error_reason(error_));
  }
  bool failed() const noexcept { return filpac_error_code(error_) != FILPAC_OK; }

private:
  filpac_error* error_;
};

struct ArchiveDeleter {
  void operator()(filpac_archive* archive) const noexcept { filpac_close(archive); }
};
struct ReaderDeleter {
  void operator()(filpac_reader* reader) const noexcept { filpac_reader_close(reader); }
};
struct FindingsDeleter {
  void operator()(filpac_findings* findings) const noexcept { filpac_findings_free(findings); }
};
struct WriterDeleter {
  void operator()(filpac_writer* writer) const noexcept { filpac_writer_free(writer); }
};
struct EditorDeleter {
  void operator()(filpac_editor* editor) const noexcept { filpac_editor_free(editor); }
};

} // namespace detail

/** One directory record, decoded: a plain value. */
struct Entry {
  std::uint32_t index = 0;                 ///< its place in the directory, from 0
  std::array<unsigned char, 13> rawName{}; ///< the 13 name bytes as stored
  std::string name;                        ///< the name proper: the bytes before the first NUL
  bool nameValid = false;                  ///< UTF-8 and a plain file name that extraction writes
  std::uint32_t size = 0;                  ///< the size of its data in bytes
  std::uint32_t offset = 0;                ///< where its data starts, from the start of the archive
};

/** One finding of Archive::check(). */
struct Finding {
  filpac_severity severity = FILPAC_ERROR; ///< an error or a warning
  std::optional<std::uint32_t> entry;      ///< none when it is about the archive as a whole
  std::string message;                     ///< what it says ("data outside the file"), UTF-8
};

/** A stream over one entry's data (see Archive::reader()). */
class Reader {
public:
  /** Takes ownership of `reader` (from filpac_reader_open()). */
  explicit Reader(filpac_reader* reader) noexcept : reader_(reader) {}
  /** Reads the next bytes into `buffer`: the count read, 0 at the end. */
  std::size_t read(std::span<std::byte> buffer) {
    detail::ErrorSlot error;
    const std::int64_t got =
        filpac_reader_read(reader_.get(), buffer.data(), buffer.size(), error.get());
    if (got < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(got);
  }
  /** Moves to `offset` within the entry (at most its size). */
  void seek(std::uint64_t offset) {
    detail::ErrorSlot error;
    if (filpac_reader_seek(reader_.get(), offset, error.get()) != 0) {
      error.raise();
    }
  }
  /** The position within the entry. */
  std::uint64_t tell() const noexcept { return filpac_reader_tell(reader_.get()); }

private:
  std::unique_ptr<filpac_reader, detail::ReaderDeleter> reader_;
};

/** How Archive::extract() treats what stands at an entry's name. */
enum class Policy {
  kNoClobber = FILPAC_NO_CLOBBER,
  kOverwrite = FILPAC_OVERWRITE,
  kSkipExisting = FILPAC_SKIP_EXISTING
};

/** The options of one extraction. */
struct ExtractOptions {
  Policy policy = Policy::kNoClobber; ///< what to do with what stands at a name
  bool dryRun = false;                ///< decide and report every entry, writing nothing
  bool makeDirectory = false;         ///< create the directory, with its parents, when missing
  /** The entries to extract, by index; empty: all of them. */
  std::vector<std::uint32_t> indexes;
  /** Told of each chosen entry's outcome; return false to stop. */
  std::function<bool(std::uint32_t index, filpac_event event, filpac_code code,
                     std::string_view message)>
      observer;
};

/** What follows one extraction in full (see filpac_extract_observed());
 * each function may be empty. What one raises stops the extraction and is
 * raised again by Archive::extract(). */
struct ExtractHooks {
  /** Every refusal and superseded entry first, then the target and the
   * files (#FILPAC_EXTRACT_BY_STEP). */
  bool byStep = false;
  /** Once the target is open: the files and bytes to be written. */
  std::function<void(std::uint64_t entries, std::uint64_t bytes)> starting;
  /** Before each file, with what is done so far; return false to stop. */
  std::function<bool(std::uint64_t entriesDone, std::uint64_t bytesDone)> next;
  /** Each chosen entry's outcome; return false to stop. */
  std::function<bool(const filpac_outcome& outcome)> outcome;
};

/** An open archive. Move-only; closing happens when it is destroyed. */
class Archive {
public:
  /** Opens the file at `path`; see filpac_open_path(). */
  static Archive open(const std::string& path, unsigned flags = 0) {
    detail::ErrorSlot error;
    filpac_archive* archive = filpac_open_path(path.c_str(), flags, error.get());
    if (archive == nullptr) {
      error.raise();
    }
    return Archive(archive);
  }
  /** Opens the archive in the open descriptor `fd` (duplicated). */
  static Archive fromFd(int fd, unsigned flags = 0) {
    detail::ErrorSlot error;
    filpac_archive* archive = filpac_open_fd(fd, flags, error.get());
    if (archive == nullptr) {
      error.raise();
    }
    return Archive(archive);
  }
  /** Opens the bytes of `data` without copying; they must outlive it. */
  static Archive fromMemory(std::span<const std::byte> data, unsigned flags = 0) {
    detail::ErrorSlot error;
    filpac_archive* archive = filpac_open_memory(data.data(), data.size(), flags, error.get());
    if (archive == nullptr) {
      error.raise();
    }
    return Archive(archive);
  }
  /** A caller's read-at-offset function: fills the buffer from the offset
   * and returns the count read (fewer only at the end), or -1. */
  using ReadAt = std::function<std::int64_t(std::span<std::byte> buffer, std::uint64_t offset)>;
  /** Opens an archive of `size` bytes read through `readAt`, which the
   * Archive keeps. */
  static Archive fromCallback(ReadAt readAt, std::uint64_t size, unsigned flags = 0) {
    auto owned = std::make_unique<ReadAt>(std::move(readAt));
    detail::ErrorSlot error;
    filpac_archive* archive =
        filpac_open_callback(&Archive::callReadAt, owned.get(), size, flags, error.get());
    if (archive == nullptr) {
      error.raise();
    }
    Archive result(archive);
    result.readAt_ = std::move(owned);
    return result;
  }

  /** The C object, for calls this header does not wrap. */
  filpac_archive* get() const noexcept { return archive_.get(); }
  /** Takes ownership of `archive`, opened through the C interface (not
   * filpac_open_callback(), whose function the C++ one must keep). */
  static Archive adopt(filpac_archive* archive) noexcept { return Archive(archive); }

  /** The archive's length in bytes. */
  std::uint32_t length() const noexcept { return filpac_archive_length(get()); }
  /** True when it was opened with #FILPAC_OPEN_PARTIAL and its directory
   * runs past its end. */
  bool truncated() const noexcept { return filpac_archive_truncated(get()) != 0; }
  /** The number of entries. */
  std::uint32_t size() const noexcept { return filpac_entry_count(get()); }

  /** Entry `index` (throws Error with FILPAC_E_INVALID when out of range). */
  Entry entry(std::uint32_t index) const {
    const unsigned char* raw = filpac_entry_raw_name(get(), index);
    if (raw == nullptr) {
      throw Error(FILPAC_E_INVALID, 0, "entry " + std::to_string(index) + ": no such entry");
    }
    Entry entry;
    entry.index = index;
    for (std::size_t i = 0; i < entry.rawName.size(); ++i) {
      entry.rawName[i] = raw[i];
    }
    std::size_t length = 0;
    const char* name = filpac_entry_name(get(), index, &length);
    entry.name.assign(name, length);
    entry.nameValid = filpac_entry_name_valid(get(), index) != 0;
    entry.size = filpac_entry_size(get(), index);
    entry.offset = filpac_entry_offset(get(), index);
    return entry;
  }
  /** Every entry, in directory order. */
  std::vector<Entry> entries() const {
    std::vector<Entry> all;
    all.reserve(size());
    for (std::uint32_t i = 0; i < size(); ++i) {
      all.push_back(entry(i));
    }
    return all;
  }
  /** The index of the entry a name finds (the later of two), if any. */
  std::optional<std::uint32_t> locate(std::string_view name) const noexcept {
    const std::int64_t index = filpac_locate(get(), name.data(), name.size(), nullptr);
    if (index < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(index);
  }

  /** Reads up to `buffer.size()` bytes of entry `index` from `offset`
   * within it: the count read. */
  std::size_t read(std::uint32_t index, std::uint64_t offset, std::span<std::byte> buffer) const {
    detail::ErrorSlot error;
    const std::int64_t got =
        filpac_read(get(), index, offset, buffer.data(), buffer.size(), error.get());
    if (got < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(got);
  }
  /** Entry `index`'s whole data. */
  std::vector<std::byte> read(std::uint32_t index) const {
    std::vector<std::byte> data(filpac_entry_size(get(), index));
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t got = read(index, done, std::span(data).subspan(done));
      if (got == 0) {
        throw Error(FILPAC_E_ENDED_EARLY, 0, filpac_code_text(FILPAC_E_ENDED_EARLY));
      }
      done += got;
    }
    return data;
  }
  /** Entry `index`'s data in place, for an archive held in memory. */
  std::span<const std::byte> view(std::uint32_t index) const {
    detail::ErrorSlot error;
    const void* data = filpac_view(get(), index, error.get());
    if (data == nullptr) {
      if (error.failed()) {
        error.raise();
      }
      return {};
    }
    return {static_cast<const std::byte*>(data), filpac_entry_size(get(), index)};
  }
  /** Writes entry `index`'s data to `fd`, inside the kernel where it can. */
  void copyTo(std::uint32_t index, int fd) const {
    detail::ErrorSlot error;
    if (filpac_copy_to_fd(get(), index, fd, error.get()) != 0) {
      error.raise();
    }
  }
  /** A stream over entry `index`'s data; the Archive must outlive it. */
  Reader reader(std::uint32_t index) const {
    detail::ErrorSlot error;
    filpac_reader* reader = filpac_reader_open(get(), index, error.get());
    if (reader == nullptr) {
      error.raise();
    }
    return Reader(reader);
  }

  /** The findings on this archive. */
  std::vector<Finding> check() const {
    detail::ErrorSlot error;
    std::unique_ptr<filpac_findings, detail::FindingsDeleter> findings(
        filpac_check(get(), error.get()));
    if (findings == nullptr) {
      error.raise();
    }
    std::vector<Finding> all;
    const std::size_t count = filpac_findings_count(findings.get());
    all.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Finding finding;
      finding.severity = filpac_finding_severity(findings.get(), i);
      if (const std::int64_t entry = filpac_finding_entry(findings.get(), i); entry >= 0) {
        finding.entry = static_cast<std::uint32_t>(entry);
      }
      finding.message = filpac_finding_message(findings.get(), i);
      all.push_back(std::move(finding));
    }
    return all;
  }

  /** Extracts into `directory`: the number of entries reported with a code
   * (failed, or kept under Policy::kNoClobber; see filpac_extract()). Throws
   * when the extraction as a whole cannot run or the observer stopped it
   * (FILPAC_E_CALLBACK). */
  std::size_t extract(const std::string& directory, const ExtractOptions& options = {}) const {
    detail::ErrorSlot error;
    const std::int64_t failed =
        filpac_extract(get(), directory.c_str(), indexesOf(options), options.indexes.size(),
                       static_cast<filpac_policy>(options.policy), flagsOf(options),
                       options.observer ? &Archive::callObserver : nullptr,
                       const_cast<ExtractOptions*>(&options), error.get());
    if (failed < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(failed);
  }
  /** The same into the open directory `directoryFd`. */
  std::size_t extractAt(int directoryFd, const ExtractOptions& options = {}) const {
    detail::ErrorSlot error;
    const std::int64_t failed =
        filpac_extract_at(get(), directoryFd, indexesOf(options), options.indexes.size(),
                          static_cast<filpac_policy>(options.policy), flagsOf(options),
                          options.observer ? &Archive::callObserver : nullptr,
                          const_cast<ExtractOptions*>(&options), error.get());
    if (failed < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(failed);
  }

  /** Extracts into `directory` as extract() does (options.observer is not
   * used), telling `hooks` the progress and every detail of each outcome.
   * Throws when the extraction as a whole cannot run, or raises again what
   * a hook raised. */
  std::size_t extract(const std::string& directory, const ExtractOptions& options,
                      const ExtractHooks& hooks) const {
    struct Call {
      const ExtractHooks& hooks;
      std::exception_ptr raised;
    } call{hooks, nullptr};
    filpac_extract_hooks table{};
    table.context = &call;
    table.starting = [](void* context, std::uint64_t entries, std::uint64_t bytes) {
      auto& self = *static_cast<Call*>(context);
      if (self.hooks.starting && !self.raised) {
        try {
          self.hooks.starting(entries, bytes);
        } catch (...) {
          self.raised = std::current_exception();
        }
      }
    };
    table.next = [](void* context, std::uint64_t entriesDone, std::uint64_t bytesDone) {
      auto& self = *static_cast<Call*>(context);
      if (self.raised) {
        return 1;
      }
      try {
        return !self.hooks.next || self.hooks.next(entriesDone, bytesDone) ? 0 : 1;
      } catch (...) {
        self.raised = std::current_exception();
        return 1;
      }
    };
    table.outcome = [](void* context, const filpac_outcome* outcome) {
      auto& self = *static_cast<Call*>(context);
      try {
        return !self.hooks.outcome || self.hooks.outcome(*outcome) ? 0 : 1;
      } catch (...) {
        self.raised = std::current_exception();
        return 1;
      }
    };
    const unsigned flags =
        flagsOf(options) | (hooks.byStep ? unsigned{FILPAC_EXTRACT_BY_STEP} : 0u);
    detail::ErrorSlot error;
    const std::int64_t failed = filpac_extract_observed(
        get(), directory.c_str(), indexesOf(options), options.indexes.size(),
        static_cast<filpac_policy>(options.policy), flags, &table, error.get());
    if (call.raised) {
      std::rethrow_exception(call.raised);
    }
    if (failed < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(failed);
  }

private:
  explicit Archive(filpac_archive* archive) noexcept : archive_(archive) {}

  static std::int64_t callReadAt(void* context, void* buffer, std::size_t size,
                                 std::uint64_t offset) noexcept {
    try {
      return (*static_cast<ReadAt*>(context))(std::span(static_cast<std::byte*>(buffer), size),
                                              offset);
    } catch (...) {
      return -1;
    }
  }
  static int callObserver(void* context, std::uint32_t index, filpac_event event, filpac_code code,
                          const char* message) noexcept {
    try {
      return static_cast<ExtractOptions*>(context)->observer(index, event, code, message) ? 0 : 1;
    } catch (...) {
      return 1;
    }
  }
  static const std::uint32_t* indexesOf(const ExtractOptions& options) noexcept {
    return options.indexes.empty() ? nullptr : options.indexes.data();
  }
  static unsigned flagsOf(const ExtractOptions& options) noexcept {
    return (options.dryRun ? unsigned{FILPAC_EXTRACT_DRY_RUN} : 0u) |
           (options.makeDirectory ? unsigned{FILPAC_EXTRACT_MAKE_DIRECTORY} : 0u);
  }

  std::unique_ptr<filpac_archive, detail::ArchiveDeleter> archive_;
  std::unique_ptr<ReadAt> readAt_;
};

/** An archive being put together; see the C interface's writer. */
class Writer {
public:
  Writer() {
    detail::ErrorSlot error;
    writer_.reset(filpac_writer_new(error.get()));
    if (writer_ == nullptr) {
      error.raise();
    }
  }
  /** Adds the file at `path`, named `name` (empty: its last component). */
  void addPath(const std::string& path, const std::string& name = {}) {
    detail::ErrorSlot error;
    if (filpac_writer_add_path(writer_.get(), path.c_str(), name.empty() ? nullptr : name.c_str(),
                               error.get()) != 0) {
      error.raise();
    }
  }
  /** Adds the regular file open as `fd` (duplicated) under `name`. */
  void addFd(int fd, const std::string& name) {
    detail::ErrorSlot error;
    if (filpac_writer_add_fd(writer_.get(), fd, name.c_str(), error.get()) != 0) {
      error.raise();
    }
  }
  /** Adds a copy of `data` under `name`. */
  void addMemory(const std::string& name, std::span<const std::byte> data) {
    detail::ErrorSlot error;
    if (filpac_writer_add_memory(writer_.get(), name.c_str(), data.data(), data.size(),
                                 error.get()) != 0) {
      error.raise();
    }
  }
  /** The number of entries added. */
  std::uint32_t count() const noexcept { return filpac_writer_count(writer_.get()); }
  /** The size the archive will have, in bytes. */
  std::uint64_t archiveSize() const noexcept { return filpac_writer_size(writer_.get()); }
  /** Writes the archive to `path`, atomically. */
  void writePath(const std::string& path, bool replace = false) {
    detail::ErrorSlot error;
    if (filpac_writer_write_path(writer_.get(), path.c_str(),
                                 replace ? unsigned{FILPAC_WRITE_REPLACE} : 0u, error.get()) != 0) {
      error.raise();
    }
  }
  /** Writes the archive to the descriptor `fd`. */
  void writeFd(int fd) {
    detail::ErrorSlot error;
    if (filpac_writer_write_fd(writer_.get(), fd, error.get()) != 0) {
      error.raise();
    }
  }
  /** Told each refusal: its subject (a path as given) and its reason. */
  using Refused = std::function<void(std::string_view subject, std::string_view reason)>;
  /** Adds the files at `paths` as one set into this empty writer (see
   * filpac_writer_add_paths()): every refusal of every path is told to
   * `refused`, and then none is added. Returns the number of refusals. */
  std::size_t addPaths(std::span<const std::string> paths, const std::string& archive,
                       const Refused& refused, const std::string& directory = {}, int outputFd = -1,
                       const std::string& outputLabel = {}) {
    std::vector<const char*> list;
    list.reserve(paths.size());
    for (const std::string& path : paths) {
      list.push_back(path.c_str());
    }
    detail::ErrorSlot error;
    const std::int64_t count = filpac_writer_add_paths(
        writer_.get(), directory.empty() ? nullptr : directory.c_str(), list.data(), list.size(),
        archive.c_str(), outputFd, outputLabel.empty() ? nullptr : outputLabel.c_str(),
        refused ? &Writer::callRefused : nullptr, const_cast<Refused*>(&refused), error.get());
    if (count < 0) {
      error.raise();
    }
    return static_cast<std::size_t>(count);
  }
  /** Writes the archive to the descriptor `fd`, naming it `name` in
   * messages. */
  void writeFd(int fd, const std::string& name) {
    detail::ErrorSlot error;
    if (filpac_writer_write_fd_as(writer_.get(), fd, name.c_str(), error.get()) != 0) {
      error.raise();
    }
  }

  /** The C object, for calls this header does not wrap. */
  filpac_writer* get() const noexcept { return writer_.get(); }

  /** For the C interface's refusal function: calls the Refused at
   * `context`. */
  static void callRefused(void* context, const char* subject, const char* reason) noexcept {
    try {
      (*static_cast<Refused*>(context))(subject, reason);
    } catch (...) {
      // A refusal is told once; one that cannot be taken is lost.
    }
  }

private:
  std::unique_ptr<filpac_writer, detail::WriterDeleter> writer_;
};

/** The place of an archive at a path, checked before anything is written
 * (see filpac_target_open()). */
class Target {
public:
  /** Checks `path` now, telling every reason it cannot be to `refused`;
   * `existsReason` is said of an existing path without `replace` (empty:
   * the library's words). */
  Target(const std::string& path, bool replace, const std::string& existsReason,
         const Writer::Refused& refused) {
    detail::ErrorSlot error;
    target_.reset(filpac_target_open(path.c_str(), replace ? unsigned{FILPAC_WRITE_REPLACE} : 0u,
                                     existsReason.empty() ? nullptr : existsReason.c_str(),
                                     refused ? &Writer::callRefused : nullptr,
                                     const_cast<Writer::Refused*>(&refused), error.get()));
    if (target_ == nullptr) {
      error.raise();
    }
  }
  /** True when a reason to refuse it was told. */
  bool refused() const noexcept { return filpac_target_refused(target_.get()) != 0; }
  /** Writes the archive of `writer` to it: the temporary beside it takes
   * the name once complete and synced. Once per target. */
  void write(Writer& writer) {
    detail::ErrorSlot error;
    if (filpac_writer_write_target(writer.get(), target_.get(), error.get()) != 0) {
      error.raise();
    }
  }
  /** The C object, for calls this header does not wrap. */
  filpac_target* get() const noexcept { return target_.get(); }

private:
  struct Deleter {
    void operator()(filpac_target* target) const noexcept { filpac_target_free(target); }
  };
  std::unique_ptr<filpac_target, Deleter> target_;
};

/** An archive being edited; see the C interface's editor. The Archive it
 * edits must outlive it. */
class Editor {
public:
  /** An editor over `archive`, holding all its entries unchanged. */
  explicit Editor(const Archive& archive) {
    detail::ErrorSlot error;
    editor_.reset(filpac_editor_new(archive.get(), error.get()));
    if (editor_ == nullptr) {
      error.raise();
    }
  }
  /** The number of entries the result holds. */
  std::uint32_t count() const noexcept { return filpac_editor_count(editor_.get()); }
  /** The size the result will have, in bytes. */
  std::uint64_t archiveSize() const noexcept { return filpac_editor_size(editor_.get()); }
  /** The number of the entry named `name` (the later of two), or none. */
  std::optional<std::uint32_t> locate(std::string_view name) const noexcept {
    const std::int64_t found =
        filpac_editor_locate(editor_.get(), name.data(), name.size(), nullptr);
    return found < 0 ? std::nullopt
                     : std::optional<std::uint32_t>(static_cast<std::uint32_t>(found));
  }
  /** The name entry `number` will have, or none when it was deleted. */
  std::optional<std::string> name(std::uint32_t number) const {
    std::size_t length = 0;
    const char* text = filpac_editor_name(editor_.get(), number, &length);
    return text == nullptr ? std::nullopt : std::optional<std::string>(std::string(text, length));
  }
  /** Gives entry `number` the data of the file at `path`. */
  void replacePath(std::uint32_t number, const std::string& path) {
    detail::ErrorSlot error;
    if (filpac_editor_replace_path(editor_.get(), number, path.c_str(), error.get()) != 0) {
      error.raise();
    }
  }
  /** Adds the file at `path` at the end, named `name` (empty: its last
   * component); returns the new entry's number. */
  std::uint32_t addPath(const std::string& path, const std::string& name = {}) {
    detail::ErrorSlot error;
    const std::int64_t number = filpac_editor_add_path(
        editor_.get(), path.c_str(), name.empty() ? nullptr : name.c_str(), error.get());
    if (number < 0) {
      error.raise();
    }
    return static_cast<std::uint32_t>(number);
  }
  /** Renames entry `number`. */
  void rename(std::uint32_t number, const std::string& name) {
    detail::ErrorSlot error;
    if (filpac_editor_rename(editor_.get(), number, name.c_str(), error.get()) != 0) {
      error.raise();
    }
  }
  /** Deletes entry `number`. */
  void remove(std::uint32_t number) {
    detail::ErrorSlot error;
    if (filpac_editor_delete(editor_.get(), number, error.get()) != 0) {
      error.raise();
    }
  }
  /** Writes the result to `path`, atomically; `replace` to replace what
   * stands there, the archive itself included. */
  void writePath(const std::string& path, bool replace = false) {
    detail::ErrorSlot error;
    if (filpac_editor_write_path(editor_.get(), path.c_str(),
                                 replace ? unsigned{FILPAC_WRITE_REPLACE} : 0u, error.get()) != 0) {
      error.raise();
    }
  }
  /** The C object, for calls this header does not wrap. */
  filpac_editor* get() const noexcept { return editor_.get(); }

private:
  std::unique_ptr<filpac_editor, detail::EditorDeleter> editor_;
};

} // namespace filpac

#endif // FILPAC_FILPAC_HPP
