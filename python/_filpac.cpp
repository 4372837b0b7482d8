// The native half of the Python module filpac: the library's C interface
// (filpac/filpac.h) for Python, and nothing more. The zipfile-shaped
// interface is in filpac/__init__.py on top of it; no byte of the archive is
// ever decoded here or there, every rule is the library's.
//
// Every call that may read or write releases the GIL, so that other Python
// threads run meanwhile and one archive can be read from several threads at
// once. An archive read through a Python file object takes the GIL back in
// the read callback, one read at a time (a file object has one position).
#include <filpac/filpac.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The Python side's exception factory, filpac._errors.make_error(code,
// errno, message), set once when the package imports this module.
py::object& errorFactory() {
  static py::object* factory = new py::object();
  return *factory;
}

struct ErrorDeleter {
  void operator()(filpac_error* error) const noexcept { filpac_error_free(error); }
};

// One filpac_error per call, raised as the matching Python exception.
class ErrorSlot {
public:
  ErrorSlot() : error_(filpac_error_new()) {
    if (!error_) {
      throw std::bad_alloc();
    }
  }
  filpac_error* get() const noexcept { return error_.get(); }
  filpac_code code() const noexcept { return filpac_error_code(error_.get()); }
  // Raises it; `cause`, when set, becomes the exception's __cause__ (the
  // Python exception a file object's read raised).
  // `label`, when not empty, replaces the library's "archive" as the
  // name the message starts with.
  [[noreturn]] void raise(py::object cause = py::object(), const std::string& label = {}) const {
    if (code() == FILPAC_E_NO_MEMORY) {
      throw std::bad_alloc();
    }
    std::string message = filpac_error_message(get());
    constexpr std::string_view unnamed = "archive: ";
    if (!label.empty() && std::string_view(message).starts_with(unnamed)) {
      message.replace(0, unnamed.size() - 2, label);
    }
    py::object exception =
        errorFactory()(static_cast<int>(code()), filpac_error_system(get()), py::str(message));
    if (cause) {
      PyException_SetCause(exception.ptr(), cause.release().ptr());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
  }

private:
  std::unique_ptr<filpac_error, ErrorDeleter> error_;
};

[[noreturn]] void raiseClosed() {
  throw py::value_error("I/O operation on a closed archive");
}

// A bytes-like object's memory, held as one C-contiguous block (a strided
// memoryview is refused with BufferError) until released; under the GIL.
class ContiguousBuffer {
public:
  ContiguousBuffer(const py::handle& object, bool writable) {
    if (PyObject_GetBuffer(object.ptr(), &view_,
                           PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0)) != 0) {
      throw py::error_already_set();
    }
  }
  ContiguousBuffer(const ContiguousBuffer&) = delete;
  ContiguousBuffer& operator=(const ContiguousBuffer&) = delete;
  ~ContiguousBuffer() { PyBuffer_Release(&view_); }
  char* data() const noexcept { return static_cast<char*>(view_.buf); }
  std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

private:
  Py_buffer view_{};
};

// A Python file object with read/seek (readinto where it has one) as the
// archive's read-at-offset source.
struct FileSource {
  py::object file;
  bool hasReadinto = false;
  std::mutex mutex;     // one seek-and-read at a time
  py::object lastError; // what the file object last raised, under `mutex`

  static std::int64_t readAt(void* context, void* buffer, std::size_t size,
                             std::uint64_t offset) noexcept {
    auto* self = static_cast<FileSource*>(context);
    std::lock_guard lock(self->mutex);
    py::gil_scoped_acquire gil;
    try {
      self->file.attr("seek")(offset);
      std::size_t done = 0;
      auto* bytes = static_cast<char*>(buffer);
      // A file object may return fewer bytes than asked anywhere, not only
      // at its end: ask again until it gives nothing.
      while (done < size) {
        std::size_t got = 0;
        if (self->hasReadinto) {
          py::memoryview view =
              py::memoryview::from_memory(bytes + done, static_cast<py::ssize_t>(size - done));
          py::object result = self->file.attr("readinto")(view);
          view.attr("release")();
          if (result.is_none()) {
            return self->fail("the file object has no data ready (non-blocking)");
          }
          got = result.cast<std::size_t>();
        } else {
          py::object result = self->file.attr("read")(size - done);
          const ContiguousBuffer data(result, false);
          got = data.size();
          if (got > size - done) {
            return self->fail("the file object's read returned more bytes than asked");
          }
          std::memcpy(bytes + done, data.data(), got);
        }
        if (got == 0) {
          break;
        }
        if (got > size - done) {
          return self->fail("the file object's readinto claimed more bytes than asked");
        }
        done += got;
      }
      return static_cast<std::int64_t>(done);
    } catch (py::error_already_set& error) {
      self->lastError = error.value();
      return -1;
    } catch (...) {
      return self->fail("the file object's read failed");
    }
  }

  // Records a ValueError with `message` as what the read raised; under
  // `mutex` and the GIL.
  std::int64_t fail(const char* message) {
    lastError = py::reinterpret_borrow<py::object>(PyExc_ValueError)(message);
    return -1;
  }
};

struct ArchiveDeleter {
  void operator()(filpac_archive* archive) const noexcept { filpac_close(archive); }
};

// One outcome of an extraction, as the observer is told it.
struct Outcome {
  std::uint32_t index;
  filpac_event event;
  filpac_code code;
  std::string message;
};

int recordOutcome(void* context, std::uint32_t index, filpac_event event, filpac_code code,
                  const char* message) {
  try {
    static_cast<std::vector<Outcome>*>(context)->push_back({index, event, code, message});
    return 0;
  } catch (...) {
    return 1;
  }
}

// An open archive. Reads take `lock_` shared, close() takes it alone, so a
// close in one thread never frees what a read in another still uses.
class CoreArchive {
public:
  static std::unique_ptr<CoreArchive> openPath(const std::string& path, unsigned flags) {
    auto core = std::make_unique<CoreArchive>();
    ErrorSlot error;
    {
      py::gil_scoped_release nogil;
      core->archive_.reset(filpac_open_path(path.c_str(), flags, error.get()));
    }
    if (!core->archive_) {
      error.raise();
    }
    return core;
  }

  static std::unique_ptr<CoreArchive> openFd(int fd, unsigned flags, std::string label) {
    auto core = std::make_unique<CoreArchive>();
    core->label_ = std::move(label);
    ErrorSlot error;
    {
      py::gil_scoped_release nogil;
      core->archive_.reset(filpac_open_fd(fd, flags, error.get()));
    }
    if (!core->archive_) {
      core->raiseFrom(error);
    }
    return core;
  }

  // Bytes-like objects are read in place: the buffer stays exported (a
  // bytearray cannot be resized) until the archive is closed.
  static std::unique_ptr<CoreArchive> openBuffer(const py::object& buffer, unsigned flags,
                                                 std::string label) {
    auto core = std::make_unique<CoreArchive>();
    core->label_ = std::move(label);
    core->buffer_ = std::make_unique<ContiguousBuffer>(buffer, false);
    ErrorSlot error;
    {
      py::gil_scoped_release nogil;
      core->archive_.reset(
          filpac_open_memory(core->buffer_->data(), core->buffer_->size(), flags, error.get()));
    }
    if (!core->archive_) {
      core->buffer_.reset();
      core->raiseFrom(error);
    }
    return core;
  }

  static std::unique_ptr<CoreArchive> openFile(py::object file, std::uint64_t size, unsigned flags,
                                               std::string label) {
    auto core = std::make_unique<CoreArchive>();
    core->label_ = std::move(label);
    core->source_ = std::make_unique<FileSource>();
    core->source_->hasReadinto = py::hasattr(file, "readinto");
    core->source_->file = std::move(file);
    ErrorSlot error;
    {
      py::gil_scoped_release nogil;
      core->archive_.reset(
          filpac_open_callback(&FileSource::readAt, core->source_.get(), size, flags, error.get()));
    }
    if (!core->archive_) {
      core->raiseFrom(error);
    }
    return core;
  }

  ~CoreArchive() {
    // The callback's file object is released with the GIL held (the
    // destructor runs under it); the archive goes first.
    archive_.reset();
  }

  void close() {
    py::gil_scoped_release nogil;
    std::unique_lock lock(lock_);
    archive_.reset();
    std::unique_ptr<ContiguousBuffer> buffer = std::move(buffer_);
    std::unique_ptr<FileSource> source = std::move(source_);
    lock.unlock();
    py::gil_scoped_acquire gil;
    buffer.reset();
    source.reset();
  }

  bool closed() const { return !archive_; }

  std::uint32_t length() {
    Shared shared(*this);
    return filpac_archive_length(shared.archive);
  }
  bool truncated() {
    Shared shared(*this);
    return filpac_archive_truncated(shared.archive) != 0;
  }
  std::uint32_t declaredCount() {
    Shared shared(*this);
    return filpac_archive_declared_count(shared.archive);
  }
  std::uint32_t count() {
    Shared shared(*this);
    return filpac_entry_count(shared.archive);
  }

  // Every entry as an EntryInfo, in directory order. EntryInfo is a
  // struct sequence (a named tuple made in C), so that listing 65535
  // entries costs no Python call per entry.
  py::list entries() {
    Shared shared(*this);
    // The objects made here hold no cycles: the collector, which would run
    // every few hundred of them over all those made so far, waits.
    struct CollectorPause {
      int wasEnabled = PyGC_Disable();
      ~CollectorPause() {
        if (wasEnabled) {
          PyGC_Enable();
        }
      }
    } pause;
    const std::uint32_t count = filpac_entry_count(shared.archive);
    py::list all(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::size_t length = 0;
      const char* name = filpac_entry_name(shared.archive, i, &length);
      const unsigned char* raw = filpac_entry_raw_name(shared.archive, i);
      py::object info = py::reinterpret_steal<py::object>(PyStructSequence_New(entryInfoType()));
      if (!info) {
        throw py::error_already_set();
      }
      PyObject* items[] = {
          PyLong_FromUnsignedLong(i),
          PyUnicode_DecodeUTF8(name, static_cast<py::ssize_t>(length), "surrogateescape"),
          PyBytes_FromStringAndSize(name, static_cast<py::ssize_t>(length)),
          PyBytes_FromStringAndSize(reinterpret_cast<const char*>(raw), 13),
          PyBool_FromLong(filpac_entry_name_valid(shared.archive, i)),
          PyLong_FromUnsignedLong(filpac_entry_size(shared.archive, i)),
          PyLong_FromUnsignedLong(filpac_entry_offset(shared.archive, i))};
      bool complete = true;
      for (py::ssize_t field = 0; field < 7; ++field) {
        complete = complete && items[field] != nullptr;
        PyStructSequence_SetItem(info.ptr(), field, items[field]);
      }
      if (!complete) {
        throw py::error_already_set();
      }
      PyList_SET_ITEM(all.ptr(), i, info.release().ptr());
    }
    return all;
  }

  static PyTypeObject* entryInfoType() {
    static PyStructSequence_Field fields[] = {
        {"index", "its place in the directory, from 0"},
        {"name", "the bytes before the first NUL, as UTF-8 with surrogateescape"},
        {"name_bytes", "the bytes before the first NUL"},
        {"raw_name", "the 13 name bytes as stored"},
        {"name_valid", "True when extraction writes it: UTF-8 and a plain file name"},
        {"size", "the size of its data in bytes"},
        {"offset", "where its data starts, from the start of the archive"},
        {nullptr, nullptr}};
    static PyStructSequence_Desc description = {
        "filpac.EntryInfo",
        "One directory record, as the library decoded it: a named tuple of its\n"
        "index, name, name_bytes, raw_name, name_valid, size and offset.",
        fields, 7};
    static PyTypeObject* type = PyStructSequence_NewType(&description);
    if (!type) {
      throw py::error_already_set();
    }
    return type;
  }

  // The index a name proper finds (the later of two), or -1.
  std::int64_t locate(const py::bytes& name) {
    Shared shared(*this);
    const std::string_view text = name;
    return filpac_locate(shared.archive, text.data(), text.size(), nullptr);
  }

  // Up to `size` bytes of entry `index` from `offset`, into a new bytes
  // object that the library fills directly.
  py::bytes read(std::uint32_t index, std::uint64_t offset, std::uint64_t size) {
    Shared shared(*this);
    const std::uint32_t entrySize = filpac_entry_size(shared.archive, index);
    const std::uint64_t left = offset < entrySize ? entrySize - offset : 0;
    const std::uint64_t want = size < left ? size : left;
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(want));
    if (!raw) {
      throw py::error_already_set();
    }
    py::bytes result = py::reinterpret_steal<py::bytes>(raw);
    std::uint64_t done = readFully(shared, index, offset, PyBytes_AS_STRING(raw), want);
    if (done < want) {
      if (_PyBytes_Resize(&raw, static_cast<py::ssize_t>(done)) != 0) {
        result.release();
        throw py::error_already_set();
      }
      result.release();
      result = py::reinterpret_steal<py::bytes>(raw);
    }
    return result;
  }

  // Fills the writable buffer `target` from `offset` of entry `index`: the
  // count read (fewer at the end of the entry). No copy but the library's.
  std::uint64_t readInto(std::uint32_t index, std::uint64_t offset, const py::object& target) {
    Shared shared(*this);
    const ContiguousBuffer buffer(target, true);
    return readFully(shared, index, offset, buffer.data(), buffer.size());
  }

  // The findings as (severity, entry index or None, message).
  std::vector<std::tuple<int, std::optional<std::uint32_t>, std::string>> check() {
    Shared shared(*this);
    ErrorSlot error;
    filpac_findings* findings = nullptr;
    {
      py::gil_scoped_release nogil;
      findings = filpac_check(shared.archive, error.get());
    }
    if (!findings) {
      raiseFrom(error);
    }
    std::unique_ptr<filpac_findings, decltype(&filpac_findings_free)> owner(findings,
                                                                            &filpac_findings_free);
    std::vector<std::tuple<int, std::optional<std::uint32_t>, std::string>> all;
    const std::size_t count = filpac_findings_count(findings);
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<std::uint32_t> entry;
      if (const std::int64_t index = filpac_finding_entry(findings, i); index >= 0) {
        entry = static_cast<std::uint32_t>(index);
      }
      all.emplace_back(static_cast<int>(filpac_finding_severity(findings, i)), entry,
                       filpac_finding_message(findings, i));
    }
    return all;
  }

  // Extracts the entries `indexes` (all when None) into `directory`: the
  // outcomes as (index, event, code, message), in directory order.
  std::vector<std::tuple<std::uint32_t, int, int, std::string>>
  extract(const std::string& directory, const std::optional<std::vector<std::uint32_t>>& indexes,
          int policy, unsigned flags) {
    Shared shared(*this);
    ErrorSlot error;
    std::vector<Outcome> outcomes;
    std::int64_t failed = 0;
    {
      py::gil_scoped_release nogil;
      failed =
          filpac_extract(shared.archive, directory.c_str(), indexes ? indexes->data() : nullptr,
                         indexes ? indexes->size() : 0, static_cast<filpac_policy>(policy), flags,
                         &recordOutcome, &outcomes, error.get());
    }
    if (failed < 0) {
      raiseFrom(error);
    }
    std::vector<std::tuple<std::uint32_t, int, int, std::string>> result;
    result.reserve(outcomes.size());
    for (Outcome& outcome : outcomes) {
      result.emplace_back(outcome.index, static_cast<int>(outcome.event),
                          static_cast<int>(outcome.code), std::move(outcome.message));
    }
    return result;
  }

private:
  // The archive, held open for one call.
  struct Shared {
    explicit Shared(CoreArchive& core) : lock(core.lock_, std::defer_lock) {
      {
        // Waiting for the lock without the GIL: a read that holds it may
        // need the GIL in its callback to finish.
        py::gil_scoped_release nogil;
        lock.lock();
      }
      if (!core.archive_) {
        raiseClosed();
      }
      archive = core.archive_.get();
    }
    std::shared_lock<std::shared_mutex> lock;
    const filpac_archive* archive = nullptr;
  };

  std::uint64_t readFully(const Shared& shared, std::uint32_t index, std::uint64_t offset,
                          char* buffer, std::uint64_t size) {
    ErrorSlot error;
    std::uint64_t done = 0;
    bool failed = false;
    {
      py::gil_scoped_release nogil;
      while (done < size) {
        const std::int64_t got = filpac_read(shared.archive, index, offset + done, buffer + done,
                                             static_cast<std::size_t>(size - done), error.get());
        if (got < 0) {
          failed = true;
          break;
        }
        if (got == 0) {
          break;
        }
        done += static_cast<std::uint64_t>(got);
      }
    }
    if (failed) {
      raiseFrom(error);
    }
    return done;
  }

  [[noreturn]] void raiseFrom(const ErrorSlot& error) {
    py::object cause;
    if (source_ && error.code() == FILPAC_E_CALLBACK) {
      py::gil_scoped_release nogil;
      std::lock_guard lock(source_->mutex);
      py::gil_scoped_acquire gil;
      cause = std::exchange(source_->lastError, py::object());
    }
    error.raise(cause, label_);
  }

  // The name failures give the archive when the library has none for it
  // (an archive read from memory, a descriptor or a file object is
  // "archive" there): the file object's name.
  std::string label_;
  std::unique_ptr<filpac_archive, ArchiveDeleter> archive_;
  std::unique_ptr<ContiguousBuffer> buffer_;
  std::unique_ptr<FileSource> source_;
  std::shared_mutex lock_;
};

struct WriterDeleter {
  void operator()(filpac_writer* writer) const noexcept { filpac_writer_free(writer); }
};

// An archive being put together; every add is checked by the library then
// and there, so a refusal comes before anything is written.
class CoreWriter {
public:
  CoreWriter() {
    ErrorSlot error;
    writer_.reset(filpac_writer_new(error.get()));
    if (!writer_) {
      error.raise();
    }
  }
  void addPath(const std::string& path, const std::optional<std::string>& name) {
    ErrorSlot error;
    int status = 0;
    {
      py::gil_scoped_release nogil;
      status = filpac_writer_add_path(writer_.get(), path.c_str(), name ? name->c_str() : nullptr,
                                      error.get());
    }
    if (status != 0) {
      error.raise();
    }
  }
  void addMemory(const std::string& name, const py::object& data) {
    const ContiguousBuffer buffer(data, false);
    ErrorSlot error;
    int status = 0;
    {
      py::gil_scoped_release nogil;
      status = filpac_writer_add_memory(writer_.get(), name.c_str(), buffer.data(), buffer.size(),
                                        error.get());
    }
    if (status != 0) {
      error.raise();
    }
  }
  std::uint32_t count() const { return filpac_writer_count(writer_.get()); }
  std::uint64_t size() const { return filpac_writer_size(writer_.get()); }
  void writePath(const std::string& path, bool replace) {
    ErrorSlot error;
    int status = 0;
    {
      py::gil_scoped_release nogil;
      status = filpac_writer_write_path(writer_.get(), path.c_str(),
                                        replace ? unsigned{FILPAC_WRITE_REPLACE} : 0u, error.get());
    }
    if (status != 0) {
      error.raise();
    }
  }
  void writeFd(int fd) {
    ErrorSlot error;
    int status = 0;
    {
      py::gil_scoped_release nogil;
      status = filpac_writer_write_fd(writer_.get(), fd, error.get());
    }
    if (status != 0) {
      error.raise();
    }
  }

private:
  std::unique_ptr<filpac_writer, WriterDeleter> writer_;
};

// True for a descriptor of a regular file, which the library reads by
// offset itself (pread) without the GIL.
bool isRegularFile(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

PYBIND11_MODULE(_filpac, m) {
  m.doc() = "The native part of filpac: libfilpac's C interface. Use the package filpac.";

  m.def("_set_error_factory", [](py::object factory) { errorFactory() = std::move(factory); });
  m.def("library_version", &filpac_version, "The version of libfilpac in use.");
  m.def("code_text", [](int code) { return filpac_code_text(static_cast<filpac_code>(code)); });
  m.def("is_regular_file", &isRegularFile);

  m.attr("OPEN_PARTIAL") = unsigned{FILPAC_OPEN_PARTIAL};
  m.attr("EXTRACT_DRY_RUN") = unsigned{FILPAC_EXTRACT_DRY_RUN};
  m.attr("EXTRACT_MAKE_DIRECTORY") = unsigned{FILPAC_EXTRACT_MAKE_DIRECTORY};

  m.attr("EntryInfo") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(CoreArchive::entryInfoType()));

  py::class_<CoreArchive>(m, "CoreArchive")
      .def_static("open_path", &CoreArchive::openPath, py::arg("path"), py::arg("flags"))
      .def_static("open_fd", &CoreArchive::openFd, py::arg("fd"), py::arg("flags"),
                  py::arg("label"))
      .def_static("open_buffer", &CoreArchive::openBuffer, py::arg("buffer"), py::arg("flags"),
                  py::arg("label"))
      .def_static("open_file", &CoreArchive::openFile, py::arg("file"), py::arg("size"),
                  py::arg("flags"), py::arg("label"))
      .def("close", &CoreArchive::close)
      .def_property_readonly("closed", &CoreArchive::closed)
      .def_property_readonly("length", &CoreArchive::length)
      .def_property_readonly("truncated", &CoreArchive::truncated)
      .def_property_readonly("declared_count", &CoreArchive::declaredCount)
      .def("count", &CoreArchive::count)
      .def("entries", &CoreArchive::entries)
      .def("locate", &CoreArchive::locate, py::arg("name"))
      .def("read", &CoreArchive::read, py::arg("index"), py::arg("offset"), py::arg("size"))
      .def("read_into", &CoreArchive::readInto, py::arg("index"), py::arg("offset"),
           py::arg("buffer"))
      .def("check", &CoreArchive::check)
      .def("extract", &CoreArchive::extract, py::arg("directory"), py::arg("indexes"),
           py::arg("policy"), py::arg("flags"));

  py::class_<CoreWriter>(m, "CoreWriter")
      .def(py::init<>())
      .def("add_path", &CoreWriter::addPath, py::arg("path"), py::arg("name"))
      .def("add_memory", &CoreWriter::addMemory, py::arg("name"), py::arg("data"))
      .def("count", &CoreWriter::count)
      .def("size", &CoreWriter::size)
      .def("write_path", &CoreWriter::writePath, py::arg("path"), py::arg("replace"))
      .def("write_fd", &CoreWriter::writeFd, py::arg("fd"));
}
