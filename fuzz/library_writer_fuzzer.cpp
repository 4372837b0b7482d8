// Fuzz target of the library's writer, used through its C interface only:
// the fuzzer's bytes describe entries (names of raw bytes, sizes around the
// steps where record byte 12 changes, names used again, and optionally a
// writer crowded up to the 65535-entry limit first), each added with
// filpac_writer_add_memory. Each add is checked against the name rules of
// testing/file_set.h:
//   - an add the rules refuse fails with its code and leaves the writer as
//     it was (its count and its size);
//   - an accepted one grows the count by one and the size by 32 plus its
//     bytes.
// The archive is then written to a memory file with filpac_writer_write_fd
// (twice: the same each time), decoded by the model of fuzz/format_model.h
// (header, directory, data in the order added, back to back), re-opened
// with filpac_open_memory, every accepted entry read back and compared, and
// checked without an error.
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
#include <memory>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string inputName;

void expect(bool condition, const char* what, const std::string& detail = {}) {
  if (!condition) {
    std::fprintf(stderr, "writer invariant violated: %s\n%s\n%s\n", what, inputName.c_str(),
                 detail.c_str());
    std::abort();
  }
}

struct ErrorDeleter {
  void operator()(filpac_error* e) const { filpac_error_free(e); }
};
struct WriterDeleter {
  void operator()(filpac_writer* w) const { filpac_writer_free(w); }
};
struct ArchiveDeleter {
  void operator()(filpac_archive* a) const { filpac_close(a); }
};
struct FindingsDeleter {
  void operator()(filpac_findings* f) const { filpac_findings_free(f); }
};

// Reads the input a byte at a time; past its end, zeros.
class Bytes {
public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  bool done() const { return at_ >= size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
};

// The first byte: the number of entries (1 to 8) in its low bits, and in
// its three high bits, when all are set, that the writer is first crowded
// with entries of size 0 so that the last of the input's entries meet the
// 65535-entry limit (one input in eight: it costs 65535 adds). Then
// per entry: a byte of flags (the name's length 1 to 16, a name used again,
// which size step), the name's bytes (NUL, which a C string cannot hold,
// becomes '0'), and two bytes of size.
struct Plan {
  std::size_t crowd = 0; // entries of size 0 added first
  std::vector<Entry> entries;
};

Plan plan(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  Plan p;
  const std::uint8_t first = bytes.next();
  const std::size_t count = first % 8 + 1;
  if ((first & 0xE0) == 0xE0) {
    p.crowd = 65535 - count / 2;
  }
  for (std::size_t i = 0; i < count && !bytes.done(); ++i) {
    const std::uint8_t flags = bytes.next();
    Entry entry;
    if ((flags & 0x10) != 0 && !p.entries.empty()) {
      entry.name = p.entries[bytes.next() % p.entries.size()].name;
    } else {
      const std::size_t length = (flags & 15u) + 1;
      for (std::size_t k = 0; k < length; ++k) {
        const auto byte = static_cast<char>(bytes.next());
        entry.name += byte == '\0' ? '0' : byte;
      }
    }
    const std::uint32_t low = bytes.next() | std::uint32_t{bytes.next()} << 8;
    const auto around = [low](std::uint64_t step) {
      return step + low < 0x8000 ? 0 : step + low - 0x8000;
    };
    switch (flags >> 6) {
    case 0:
      entry.size = low % 4096;
      break;
    case 1:
      entry.size = around(1 << 16);
      break;
    case 2:
      entry.size = around(1 << 20);
      break;
    default:
      // A size whose bits 16-23 are the name's last byte.
      entry.size = (std::uint64_t{static_cast<unsigned char>(entry.name.back())} << 16) + low;
      break;
    }
    entry.seed = i;
    p.entries.push_back(entry);
  }
  return p;
}

// Eight bytes a step: entries of many MiB stay cheap under the sanitizers.
std::string filler(std::uint64_t size, std::uint64_t seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + at, &x, std::min(sizeof x, bytes.size() - at));
  }
  return bytes;
}

std::string crowdName(std::size_t i) {
  std::string name = "#00000";
  for (std::size_t at = name.size() - 1; i > 0; --at, i /= 10) {
    name[at] = static_cast<char>('0' + i % 10);
  }
  return name;
}

// The rules one add breaks, after `accepted` entries of the names `names`
// and an archive of `size` bytes so far, each as the code it is refused
// with. An add that breaks several may be refused for any of them: the
// interface does not order its rules.
std::set<filpac_code> brokenRules(const std::string& name, std::uint64_t entrySize,
                                  std::size_t accepted, const std::set<std::string>& names,
                                  std::uint64_t size) {
  std::set<filpac_code> broken;
  // A name longer than a record holds is refused as a name, whatever its
  // size.
  if (!sorvel::test::plainName(name) || name.size() > 13) {
    broken.insert(FILPAC_E_BAD_NAME);
  }
  if ((name.size() <= 13 && !sorvel::test::fitsRecord(name, entrySize)) || accepted == 65535 ||
      size + 32 + entrySize > 0xFFFF'FFFFull) {
    broken.insert(FILPAC_E_LAYOUT);
  }
  if (names.count(name) != 0) {
    broken.insert(FILPAC_E_EXISTS);
  }
  return broken;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Plan p = plan(data, size);
  const std::unique_ptr<filpac_error, ErrorDeleter> error(filpac_error_new());
  const std::unique_ptr<filpac_writer, WriterDeleter> writer(filpac_writer_new(error.get()));
  expect(writer != nullptr && error != nullptr, "a new writer");
  expect(filpac_writer_count(writer.get()) == 0 && filpac_writer_size(writer.get()) == 16,
         "a new writer is empty");

  // The entries accepted, in order, with their bytes.
  struct Added {
    std::string name;
    std::string bytes;
  };
  std::vector<Added> added;
  std::set<std::string> names;
  std::uint64_t archiveSize = 16;
  for (std::size_t i = 0; i < p.crowd; ++i) {
    const std::string name = crowdName(i);
    expect(filpac_writer_add_memory(writer.get(), name.c_str(), "", 0, error.get()) == 0,
           "an entry of size 0 is added", filpac_error_message(error.get()));
    added.push_back({name, {}});
    names.insert(name);
    archiveSize += 32;
  }
  for (const Entry& entry : p.entries) {
    const std::set<filpac_code> broken =
        brokenRules(entry.name, entry.size, added.size(), names, archiveSize);
    const std::string bytes = filler(entry.size, entry.seed);
    filpac_error_clear(error.get());
    const int status = filpac_writer_add_memory(writer.get(), entry.name.c_str(), bytes.data(),
                                                bytes.size(), error.get());
    const std::string detail = "name '" + entry.name + "' size " + std::to_string(entry.size) +
                               " after " + std::to_string(added.size()) + " entries: code " +
                               std::to_string(filpac_error_code(error.get())) + " " +
                               filpac_error_message(error.get());
    if (!broken.empty()) {
      expect(status == -1, "an add the rules refuse fails", detail);
      expect(broken.count(filpac_error_code(error.get())) != 0, "a refusal with its code", detail);
      expect(filpac_error_message(error.get())[0] != '\0', "a refusal says why", detail);
    } else {
      expect(status == 0, "an add the rules accept succeeds", detail);
      added.push_back({entry.name, bytes});
      names.insert(entry.name);
      archiveSize += 32 + entry.size;
    }
    expect(filpac_writer_count(writer.get()) == added.size(), "the count of entries added", detail);
    expect(filpac_writer_size(writer.get()) == archiveSize, "the size the archive will have",
           detail);
  }

  // Written to a memory file, read back whole.
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  expect(fd >= 0, "memfd_create");
  expect(filpac_writer_write_fd(writer.get(), fd, error.get()) == 0, "the archive is written",
         filpac_error_message(error.get()));
  std::string archive(static_cast<std::size_t>(archiveSize), '\0');
  struct stat st;
  expect(::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == archiveSize,
         "the archive has header, directory and data, nothing else");
  expect(::pread(fd, archive.data(), archive.size(), 0) == static_cast<ssize_t>(archive.size()),
         "read the archive back");
  ::close(fd);
  // A writer writes its archive again the same.
  const int again = ::memfd_create("again", MFD_CLOEXEC);
  expect(again >= 0 && filpac_writer_write_fd(writer.get(), again, error.get()) == 0,
         "the archive is written again", filpac_error_message(error.get()));
  std::string second(archive.size() + 1, '\0');
  expect(::pread(again, second.data(), second.size(), 0) == static_cast<ssize_t>(archive.size()) &&
             second.compare(0, archive.size(), archive) == 0,
         "the second write gives the same archive");
  ::close(again);

  // As the model decodes it: the names padded with NULs, the data in the
  // order added, back to back after the directory.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(archive.data());
  const sorvel::fuzz::ModelDirectory m = sorvel::fuzz::decodeDirectory(bytes, archive.size());
  expect(m.archive && m.complete && m.records.size() == added.size(),
         "the model decodes every entry added");
  std::uint64_t offset = sorvel::fuzz::recordStart(added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    const sorvel::fuzz::ModelRecord& r = m.records[i];
    const std::string entry = "entry " + std::to_string(i) + " " + added[i].name;
    expect(r.name == added[i].name && r.size == added[i].bytes.size() && r.offset == offset,
           "each record as added", entry);
    expect(archive.compare(offset, r.size, added[i].bytes) == 0, "each entry's bytes", entry);
    offset += r.size;
  }
  expect(!sorvel::fuzz::predictUnpacker(bytes, archive.size()).status,
         "the unpacker reads the archive written without a failure");

  // Through the library again.
  const std::unique_ptr<filpac_archive, ArchiveDeleter> reopened(
      filpac_open_memory(archive.data(), archive.size(), 0, error.get()));
  expect(reopened != nullptr, "the archive opens", filpac_error_message(error.get()));
  expect(filpac_entry_count(reopened.get()) == added.size(), "every entry is there");
  for (std::uint32_t i = 0; i < added.size(); ++i) {
    const std::string& want = added[i].bytes;
    expect(filpac_locate(reopened.get(), added[i].name.data(), added[i].name.size(), error.get()) ==
               i,
           "each name finds its entry", added[i].name);
    std::string got(want.size() + 1, '\0');
    expect(filpac_read(reopened.get(), i, 0, got.data(), got.size(), error.get()) ==
                   static_cast<std::int64_t>(want.size()) &&
               got.compare(0, want.size(), want) == 0,
           "each entry reads back as added", added[i].name);
  }
  const std::unique_ptr<filpac_findings, FindingsDeleter> findings(
      filpac_check(reopened.get(), error.get()));
  expect(findings != nullptr, "the archive is checked", filpac_error_message(error.get()));
  expect(findings == nullptr || filpac_findings_count_of(findings.get(), FILPAC_ERROR) == 0,
         "the check finds no error in an archive written");
  return 0;
}

#ifndef SORVEL_LIBFUZZER
int main(int argc, char** argv) {
  return sorvel::fuzz::replayInputs(argc, argv, [](const std::string& path) { inputName = path; });
}
#endif
