// Fuzz target of the library's reading interface, used through its C
// interface only, as a program outside the tree uses it: one input is one
// archive, opened from memory and through a read-at-offset callback over
// the same bytes, each with and without FILPAC_OPEN_PARTIAL. Every result
// is checked against the model of the format in fuzz/format_model.h and the
// name rule of testing/file_set.h:
//   - opening fails exactly for what is not an archive and, without
//     FILPAC_OPEN_PARTIAL, for a directory that runs past the end, each with
//     its code; otherwise the length, the count and the truncation are the
//     model's;
//   - every entry's raw name, name proper, validity, size and offset are the
//     model's, and looking its name up finds the last entry of that name;
//   - an entry whose data lies inside reads whole and in ranges, through a
//     view (held in memory), a copy to a descriptor and a reader, as exactly
//     its bytes; one whose data lies outside fails every way with its code;
//   - the check finds errors exactly when the unpacker fails on the bytes.
// A callback that fails from some call on makes every call that needs it
// fail with FILPAC_E_CALLBACK, and nothing else. Under ASan any read outside
// the input or the buffers, and any leak, ends the run.
// Built with libFuzzer it is the fuzzer; built without, its main() replays
// the files and directories given on the command line.
#include "filpac/filpac.h"
#include "fuzz/format_model.h"
#include "fuzz/replay.h"
#include "testing/file_set.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sorvel::fuzz::ModelDirectory;
using sorvel::fuzz::ModelRecord;

// Larger inputs add nothing the format can express.
constexpr std::size_t kMaxInput = 1 << 20;

// The input replayed, and how it was opened, for the message of a violation.
std::string inputName;
std::string context;

void expect(bool condition, const char* what, const std::string& detail = {}) {
  if (!condition) {
    std::fprintf(stderr, "library invariant violated: %s\n%s%s\n%s\n", what, inputName.c_str(),
                 context.c_str(), detail.c_str());
    std::abort();
  }
}

struct ErrorDeleter {
  void operator()(filpac_error* e) const { filpac_error_free(e); }
};
struct ArchiveDeleter {
  void operator()(filpac_archive* a) const { filpac_close(a); }
};
struct ReaderDeleter {
  void operator()(filpac_reader* r) const { filpac_reader_close(r); }
};
struct FindingsDeleter {
  void operator()(filpac_findings* f) const { filpac_findings_free(f); }
};
using ErrorPtr = std::unique_ptr<filpac_error, ErrorDeleter>;
using ArchivePtr = std::unique_ptr<filpac_archive, ArchiveDeleter>;
using ReaderPtr = std::unique_ptr<filpac_reader, ReaderDeleter>;
using FindingsPtr = std::unique_ptr<filpac_findings, FindingsDeleter>;

// The input as a caller's file: read by offset, counting the calls, and
// failing from call `failFrom` on when it is not negative.
struct CallbackSource {
  const std::uint8_t* data;
  std::size_t size;
  long failFrom = -1;
  long calls = 0;
};

std::int64_t readAt(void* context_, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* source = static_cast<CallbackSource*>(context_);
  if (source->failFrom >= 0 && source->calls++ >= source->failFrom) {
    return -1;
  }
  if (offset >= source->size) {
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(size, source->size - offset);
  std::memcpy(buffer, source->data + offset, count);
  return static_cast<std::int64_t>(count);
}

// How one archive under test was opened.
struct Way {
  const char* label;
  bool memory;  // filpac_open_memory: views are possible
  bool mayFail; // its callback fails from some call on
  unsigned flags;
};

std::string codeDetail(const filpac_error* error) {
  return "code " + std::to_string(filpac_error_code(error)) + ": " + filpac_error_message(error);
}

// A call failed where it must: with `expected`, or, through a failing
// callback, with FILPAC_E_CALLBACK. A failure always has a message.
void expectFailure(const filpac_error* error, filpac_code expected, const Way& way,
                   const char* what) {
  const filpac_code code = filpac_error_code(error);
  expect(code == expected || (way.mayFail && code == FILPAC_E_CALLBACK), what,
         codeDetail(error) + "\nexpected code " + std::to_string(expected));
  expect(filpac_error_message(error)[0] != '\0', "a failure has a message", what);
  expect(filpac_code_text(code)[0] != '\0', "every code has a text", what);
}

// A call failed that only a failing callback excuses.
void expectExcused(const filpac_error* error, const Way& way, const char* what) {
  expect(way.mayFail && filpac_error_code(error) == FILPAC_E_CALLBACK, what, codeDetail(error));
}

// One memory file for the copies to descriptors, made once per process.
int copyTarget() {
  static const int fd = ::memfd_create("copy", MFD_CLOEXEC);
  expect(fd >= 0, "memfd_create");
  return fd;
}

std::string descriptorContents(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    expect(n >= 0, "read the copy back");
    if (n == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Ranges within and around an entry of `size` bytes: (offset, length).
std::vector<std::pair<std::uint64_t, std::size_t>> rangesAround(std::uint64_t size) {
  std::vector<std::pair<std::uint64_t, std::size_t>> ranges = {
      {0, 0},    {0, 1},        {size / 2, 7},         {size / 3, 4096},
      {size, 1}, {size + 1, 5}, {~std::uint64_t{0}, 3}};
  if (size > 0) {
    ranges.push_back({size - 1, 2});
    ranges.push_back({1, static_cast<std::size_t>(size - 1)});
  }
  return ranges;
}

// Reads an inside entry in ranges and compares each with its bytes.
void checkRanges(const filpac_archive* archive, std::uint32_t index, const std::string& bytes,
                 const Way& way, filpac_error* error) {
  for (const auto& [offset, length] : rangesAround(bytes.size())) {
    std::vector<char> buffer(length + 1, '\x5A');
    const std::int64_t n = filpac_read(archive, index, offset, buffer.data(), length, error);
    const std::string range = std::to_string(offset) + "+" + std::to_string(length);
    if (n == -1) {
      expectExcused(error, way, ("a range read fails: " + range).c_str());
      continue;
    }
    const std::size_t available =
        offset >= bytes.size() ? 0 : std::min<std::size_t>(length, bytes.size() - offset);
    expect(n == static_cast<std::int64_t>(available), "a range reads what the entry holds", range);
    expect(std::memcmp(buffer.data(), bytes.data() + (available > 0 ? offset : 0), available) == 0,
           "a range holds the entry's bytes", range);
    expect(buffer[length] == '\x5A', "nothing written past the buffer", range);
  }
}

// Streams an inside entry through a reader in chunks of several sizes, then
// seeks back to its middle.
void checkReader(const filpac_archive* archive, std::uint32_t index, const std::string& bytes,
                 const Way& way, filpac_error* error) {
  ReaderPtr reader(filpac_reader_open(archive, index, error));
  if (!reader) {
    expectExcused(error, way, "a reader opens on an entry inside");
    return;
  }
  expect(filpac_reader_tell(reader.get()) == 0, "a reader starts at 0");
  static const std::size_t kChunks[] = {1, 3, 64, 1000, 65536};
  std::string read;
  static std::vector<char> buffer(65536);
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t chunk = kChunks[turn % std::size(kChunks)];
    const std::int64_t n = filpac_reader_read(reader.get(), buffer.data(), chunk, error);
    if (n == -1) {
      expectExcused(error, way, "a reader fails");
      return;
    }
    expect(n >= 0 && static_cast<std::size_t>(n) <= chunk, "a reader reads at most asked");
    if (n == 0) {
      break;
    }
    read.append(buffer.data(), static_cast<std::size_t>(n));
    expect(read.size() <= bytes.size(), "a reader stops at the entry's end");
  }
  expect(read == bytes, "a reader gives the entry's bytes");
  expect(filpac_reader_tell(reader.get()) == bytes.size(), "a reader ends at the size");
  const std::uint64_t middle = bytes.size() / 2;
  expect(filpac_reader_seek(reader.get(), middle, error) == 0, "a reader seeks inside",
         codeDetail(error));
  expect(filpac_reader_tell(reader.get()) == middle, "tell after seek");
  read.clear();
  for (;;) {
    const std::int64_t n = filpac_reader_read(reader.get(), buffer.data(), buffer.size(), error);
    if (n == -1) {
      expectExcused(error, way, "a reader fails after a seek");
      return;
    }
    if (n == 0) {
      break;
    }
    read.append(buffer.data(), static_cast<std::size_t>(n));
  }
  expect(read == bytes.substr(middle), "a reader gives the rest after a seek");
  filpac_error_clear(error);
  expect(filpac_reader_seek(reader.get(), bytes.size() + 1, error) == -1,
         "a reader does not seek past the end");
  expect(filpac_error_code(error) != FILPAC_OK, "a refused seek says why");
}

// Reads entry `index` every way the interface offers: an entry whose data
// lies inside gives exactly its bytes, one whose data lies outside fails
// with FILPAC_E_DATA_OUTSIDE.
void checkData(const filpac_archive* archive, std::uint32_t index, const ModelRecord& record,
               const std::uint8_t* data, std::size_t size, const Way& way, filpac_error* error) {
  const bool inside = sorvel::fuzz::dataInside(size, record);
  const std::string bytes =
      inside && record.size > 0
          ? std::string(reinterpret_cast<const char*>(data + record.offset), record.size)
          : std::string();
  const std::string entry = "entry " + std::to_string(index);

  // Whole, into a buffer larger than the entry.
  std::vector<char> buffer(bytes.size() + 1);
  std::int64_t n = filpac_read(archive, index, 0, buffer.data(), buffer.size(), error);
  if (!inside) {
    expect(n == -1, "reading data outside the archive fails", entry);
    expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a read of data outside");
    // A range inside the entry fails too.
    n = filpac_read(archive, index, record.size / 2, buffer.data(), 1, error);
    expect(n == -1, "reading part of data outside the archive fails", entry);
    expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a range read of data outside");
  } else if (n == -1) {
    expectExcused(error, way, "a whole read fails");
  } else {
    expect(n == static_cast<std::int64_t>(bytes.size()) &&
               std::string(buffer.data(), bytes.size()) == bytes,
           "a whole read gives the entry's bytes", entry);
    checkRanges(archive, index, bytes, way, error);
  }

  // A view: for an archive in memory, where the entry's data lies in it.
  filpac_error_clear(error);
  const void* view = filpac_view(archive, index, error);
  if (!way.memory) {
    expect(view == nullptr, "no view of an archive read through a callback", entry);
    expectFailure(error, FILPAC_E_INVALID, way, "a view through a callback");
  } else if (!inside) {
    expect(view == nullptr, "no view of data outside the archive", entry);
    expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a view of data outside");
  } else if (record.size == 0) {
    expect(view == nullptr && filpac_error_code(error) == FILPAC_OK,
           "the view of an empty entry is NULL without an error", entry);
  } else {
    expect(view == data + record.offset, "a view points into the caller's memory", entry);
  }

  // A copy to a descriptor.
  const int fd = copyTarget();
  expect(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "reset the copy target");
  const int copied = filpac_copy_to_fd(archive, index, fd, error);
  if (!inside) {
    expect(copied == -1, "copying data outside the archive fails", entry);
    expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a copy of data outside");
  } else if (copied == -1) {
    expectExcused(error, way, "a copy to a descriptor fails");
  } else {
    expect(copied == 0 && descriptorContents(fd) == bytes, "a copy holds the entry's bytes", entry);
  }

  // A reader.
  if (inside) {
    checkReader(archive, index, bytes, way, error);
  } else {
    ReaderPtr reader(filpac_reader_open(archive, index, error));
    if (!reader) {
      expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a reader on data outside");
    } else {
      char byte;
      expect(filpac_reader_read(reader.get(), &byte, 1, error) == -1,
             "a reader on data outside fails", entry);
      expectFailure(error, FILPAC_E_DATA_OUTSIDE, way, "a reader's read of data outside");
    }
  }
}

// The entries, their lookup and their data.
void checkEntries(const filpac_archive* archive, const ModelDirectory& m, const std::uint8_t* data,
                  std::size_t size, const Way& way, filpac_error* error) {
  std::map<std::string, std::uint32_t> last;
  for (std::uint32_t i = 0; i < m.records.size(); ++i) {
    last[m.records[i].name] = i;
  }
  for (std::uint32_t i = 0; i < m.records.size(); ++i) {
    const ModelRecord& r = m.records[i];
    const std::string entry = "entry " + std::to_string(i);
    const unsigned char* raw = filpac_entry_raw_name(archive, i);
    expect(raw != nullptr && std::memcmp(raw, r.raw.data(), 13) == 0, "raw name bytes", entry);
    std::size_t length = 99;
    const char* name = filpac_entry_name(archive, i, &length);
    expect(name != nullptr && length == r.name.size() && std::string(name) == r.name, "name proper",
           entry);
    expect(filpac_entry_name_valid(archive, i) == (sorvel::test::plainName(r.name) ? 1 : 0),
           "name validity as the name rule says", entry + ": " + r.name);
    expect(filpac_entry_size(archive, i) == r.size, "size", entry);
    expect(filpac_entry_offset(archive, i) == r.offset, "offset", entry);
    const std::int64_t found = filpac_locate(archive, r.name.data(), r.name.size(), error);
    expect(found == last[r.name], "a name finds the last entry of that name",
           entry + " found " + std::to_string(found));
    checkData(archive, i, r, data, size, way, error);
  }

  // Past the last entry, and names no entry can have: longer than a
  // record holds, or with a NUL inside.
  const auto end = static_cast<std::uint32_t>(m.records.size());
  expect(filpac_entry_raw_name(archive, end) == nullptr &&
             filpac_entry_name(archive, end, nullptr) == nullptr &&
             filpac_entry_size(archive, end) == 0 && filpac_entry_offset(archive, end) == 0,
         "nothing past the last entry");
  char byte;
  expect(filpac_read(archive, end, 0, &byte, 1, error) == -1, "no read past the last entry");
  expectFailure(error, FILPAC_E_INVALID, way, "a read past the last entry");
  expect(filpac_reader_open(archive, end, error) == nullptr, "no reader past the last entry");
  expectFailure(error, FILPAC_E_INVALID, way, "a reader past the last entry");
  for (const std::string_view absent : {std::string_view("ABCDEFGHIJKLMN"),
                                        std::string_view("A\0", 2), std::string_view("\0", 1)}) {
    expect(filpac_locate(archive, absent.data(), absent.size(), error) == -1,
           "a name no entry can have is not found");
    expectFailure(error, FILPAC_E_NOT_FOUND, way, "a name no entry can have");
  }
}

// The check's verdict: errors exactly when the unpacker fails on the bytes.
void checkFindings(const filpac_archive* archive, bool unpackerFails, const Way& way,
                   filpac_error* error) {
  FindingsPtr findings(filpac_check(archive, error));
  if (!findings) {
    expectExcused(error, way, "the check fails");
    return;
  }
  const std::size_t count = filpac_findings_count(findings.get());
  const std::size_t errors = filpac_findings_count_of(findings.get(), FILPAC_ERROR);
  expect(errors + filpac_findings_count_of(findings.get(), FILPAC_WARNING) == count,
         "every finding is an error or a warning");
  expect((errors > 0) == unpackerFails, "the check finds errors exactly where the unpacker fails",
         std::to_string(errors) + " errors");
  const std::int64_t entries = filpac_entry_count(archive);
  for (std::size_t i = 0; i < count; ++i) {
    const filpac_severity severity = filpac_finding_severity(findings.get(), i);
    expect(severity == FILPAC_ERROR || severity == FILPAC_WARNING, "a known severity");
    const std::int64_t about = filpac_finding_entry(findings.get(), i);
    expect(about >= -1 && about < entries, "a finding is about an entry or the archive");
    expect(filpac_finding_message(findings.get(), i)[0] != '\0', "a finding says something");
  }
  expect(filpac_finding_message(findings.get(), count)[0] == '\0',
         "no message past the last finding");
}

// Opens the input one way and checks the archive against the model.
void checkOpened(filpac_archive* opened, const ModelDirectory& m, bool unpackerFails,
                 const std::uint8_t* data, std::size_t size, const Way& way, filpac_error* error) {
  context = std::string("opened ") + way.label;
  ArchivePtr archive(opened);
  if (!m.archive) {
    expect(!archive, "what is not an archive does not open");
    expectFailure(error, FILPAC_E_NOT_ARCHIVE, way, "opening what is not an archive");
    return;
  }
  if (!m.complete && (way.flags & FILPAC_OPEN_PARTIAL) == 0) {
    expect(!archive, "a truncated directory does not open without FILPAC_OPEN_PARTIAL");
    expectFailure(error, FILPAC_E_TRUNCATED, way, "opening a truncated directory");
    return;
  }
  if (!archive) {
    expectExcused(error, way, "an archive does not open");
    return;
  }
  expect(filpac_archive_length(archive.get()) == size, "the length");
  expect(filpac_archive_truncated(archive.get()) == (m.complete ? 0 : 1), "the truncation");
  expect(filpac_archive_declared_count(archive.get()) == m.count, "the declared count");
  expect(filpac_entry_count(archive.get()) == m.records.size(), "one entry per record that fits");
  checkEntries(archive.get(), m, data, size, way, error);
  checkFindings(archive.get(), unpackerFails, way, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) {
    return -1; // not added to the corpus
  }
  const ModelDirectory m = sorvel::fuzz::decodeDirectory(data, size);
  const bool unpackerFails = sorvel::fuzz::predictUnpacker(data, size).status != 0;
  const ErrorPtr error(filpac_error_new());
  expect(error != nullptr, "an error object");
  // An empty input still needs a valid pointer: the interface may not take
  // NULL with a size of zero.
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* bytes = size > 0 ? data : &kNothing;
  for (const unsigned flags : {0u, unsigned{FILPAC_OPEN_PARTIAL}}) {
    // With a complete directory the flag changes nothing: once is enough.
    if (flags != 0 && m.complete) {
      continue;
    }
    const Way memory{flags ? "from memory, partial" : "from memory", true, false, flags};
    checkOpened(filpac_open_memory(bytes, size, flags, error.get()), m, unpackerFails, bytes, size,
                memory, error.get());
    CallbackSource source{bytes, size};
    const Way callback{flags ? "through a callback, partial" : "through a callback", false, false,
                       flags};
    checkOpened(filpac_open_callback(readAt, &source, size, flags, error.get()), m, unpackerFails,
                bytes, size, callback, error.get());
  }
  // A callback that fails from a call the input picks on (its length
  // spreads the picks over the first few dozen calls).
  CallbackSource failing{bytes, size, static_cast<long>(size % 41)};
  const Way failingWay{"through a callback that fails", false, true, FILPAC_OPEN_PARTIAL};
  checkOpened(filpac_open_callback(readAt, &failing, size, FILPAC_OPEN_PARTIAL, error.get()), m,
              unpackerFails, bytes, size, failingWay, error.get());
  return 0;
}

#ifndef SORVEL_LIBFUZZER
int main(int argc, char** argv) {
  return sorvel::fuzz::replayInputs(argc, argv,
                                    [](const std::string& path) { inputName = path + ": "; });
}
#endif
