// Tests of the C and C++ interfaces: reading. The library is used as a
// program outside the tree uses it, through its public headers; the
// fixtures are archives built in code.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::TempDir;

// One entry a fixture is built from.
struct Item {
  // Names may repeat within a list: smallItems() has A.TXT at 0 and 3, which is what lets the
  // tests see which of two equal names a lookup returns.
  std::string name;
  std::string data;
};

// Data that differs at every byte from the same range of any other entry.
std::string patterned(std::size_t size, unsigned seed) {
  // The bytes depend on size and seed alone, so a test may call this again to get the expected
  // data instead of keeping a copy. The same seed with a longer size gives the same beginning.
  std::string data(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : data) {
    // The arithmetic is on an unsigned 32-bit state, so overflow wraps by definition and the
    // sequence is the same on every platform.
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a multiply-and-add generator repeat after
    // short periods.
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

std::vector<Item> smallItems() {
  // Tests use these entries by index, so their order and data are fixed: 1 is "bravo!", 2 has no
  // data, 4 is the 3000-byte one. A.TXT at 0 and 3 makes a lookup of that name give 3, and the
  // last name is exactly twelve characters long.
  return {{"A.TXT", "alpha"},       {"B.TXT", "bravo!"},           {"EMPTY", ""},
          {"A.TXT", "the later A"}, {"C.BIN", patterned(3000, 3)}, {"TWELVE_CHARS", "twelve"}};
}

// Above 1 MiB: a file this large is not read whole but kept open for its
// data, which is then read by offset or copied inside the kernel.
std::vector<Item> largeItems() {
  // 700 << 10 is 716800 bytes and (500 << 10) + 7 is 512007, together 1228807, which is above the
  // 1048576 of 1 MiB. Making either one much smaller would drop the archive below the limit and
  // quietly test the other way of reading. The 7 keeps the second length off a round block size.
  return {{"BIG1.BIN", patterned(700 << 10, 1)},
          {"SMALL.TXT", "small"},
          {"BIG2.BIN", patterned((500 << 10) + 7, 2)},
          {"EMPTY", ""}};
}

// The order of `items` becomes the order of the entries, so an index into the list is also the
// index the library is asked for.
std::string build(const std::vector<Item>& items) {
  ArchiveWriter writer;
  for (const Item& item : items) {
    writer.add(item.name, item.data);
  }
  return writer.build();
}

// `prefix` and then `n` in decimal. (Built by appending: g++ 12 warns
// wrongly about "literal" + std::to_string(n).)
std::string numbered(std::string prefix, std::uint32_t n) {
  prefix.append(std::to_string(n));
  return prefix;
}

// The index a name finds: its last entry.
std::int64_t lastIndexOf(const std::vector<Item>& items, const std::string& name) {
  // -1 is also what filpac_locate returns for a name that is not there, so the two results can be
  // compared directly.
  std::int64_t found = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The scan goes on after a match, so a later equal name replaces an earlier one: for A.TXT in
    // smallItems() `found` becomes 0 and then 3.
    if (items[i].name == name) {
      found = static_cast<std::int64_t>(i);
    }
  }
  return found;
}

// A caller's read function over bytes in memory, which can be told to fail.
struct CallbackSource {
  // Borrowed: the string must outlive the archive opened on this source, since reads of entry data
  // come here long after opening.
  const std::string* bytes = nullptr;
  // The test is on the end of the read, not its start: with 208 here, 16 bytes at 192 still
  // succeed and one byte at 208 fails.
  std::uint64_t failFrom = UINT64_MAX; // reads reaching this offset fail
  std::uint64_t endsAt = UINT64_MAX;   // the data ends here, whatever the size says
  std::int64_t extra = 0;              // returned beyond what was asked
  // Atomic because the test with eight threads has them all read one archive through the same
  // source.
  std::atomic<std::uint64_t> calls{0};

  // Static, so that its address can be passed as a plain C function pointer; the object itself
  // travels in `context`. The result is a byte count, 0 at the end of the data, or -1 for a
  // failure.
  static int64_t readAt(void* context, void* buffer, size_t size, uint64_t offset) {
    auto& self = *static_cast<CallbackSource*>(context);
    self.calls.fetch_add(1, std::memory_order_relaxed);
    // The default of UINT64_MAX lets reads of ordinary offsets and sizes through.
    if (offset + size > self.failFrom) {
      return -1;
    }
    const std::uint64_t end = std::min<std::uint64_t>(self.bytes->size(), self.endsAt);
    // This must come before the subtraction below: both values are unsigned, and an offset past
    // the end would wrap to a huge count and copy from outside the string.
    if (offset >= end) {
      return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
    std::memcpy(buffer, self.bytes->data() + offset, n);
    // With `extra` at 1, a 16-byte read fills 16 bytes and answers 17, a count the library has to
    // reject.
    return static_cast<int64_t>(n) + self.extra;
  }
};

void writeAllTo(int fd, const std::string& bytes) {
  sorvel::test::writeDescriptor(fd, bytes);
}

// The ways of handing an archive to the library. The pipe goes through the same call as the
// descriptor but cannot be read by offset, so it has to be taken in as a stream.
enum class Kind { kPath, kFd, kMemory, kCallback, kPipe };

// The results are also used as parts of test names, so they must stay plain letters without
// spaces.
const char* kindName(Kind kind) {
  switch (kind) {
  case Kind::kPath:
    return "Path";
  case Kind::kFd:
    return "Fd";
  case Kind::kMemory:
    return "Memory";
  case Kind::kCallback:
    return "Callback";
  case Kind::kPipe:
    return "Pipe";
  }
  return "?";
}

constexpr Kind kAllKinds[] = {Kind::kPath, Kind::kFd, Kind::kMemory, Kind::kCallback, Kind::kPipe};

// An archive's bytes opened one way, and what that way needs kept alive.
class Opened {
public:
  // Opening may fail here without a test failure: archive_ is then null and error_ says why, which
  // is what the tests of refusals look at. Tests that need the archive must assert that get() is
  // not null. The checks inside are EXPECT_ ones because the ASSERT_ forms return from the
  // function and do not compile in a constructor.
  Opened(Kind kind, std::string bytes, unsigned flags = 0) : kind_(kind), bytes_(std::move(bytes)) {
    error_ = filpac_error_new();
    // Points at the member, not at the parameter, which has been moved from by now.
    callback_.bytes = &bytes_;
    switch (kind) {
    case Kind::kPath:
      sorvel::test::writeFile(path(), bytes_);
      archive_ = filpac_open_path(path().c_str(), flags, error_);
      break;
    case Kind::kFd: {
      sorvel::test::writeFile(path(), bytes_);
      const int fd = sorvel::test::openForTest(path(), sorvel::test::OpenFor::kRead);
      EXPECT_GE(fd, 0);
      archive_ = filpac_open_fd(fd, flags, error_);
      ::close(fd); // the archive holds its own descriptor
      break;
    }
    case Kind::kMemory:
      // The archive works on bytes_ in place, so the string must not be changed or moved until the
      // archive is closed.
      archive_ = filpac_open_memory(bytes_.data(), bytes_.size(), flags, error_);
      break;
    case Kind::kCallback:
      // The size is given separately from the function, so a source can claim one length and
      // deliver another; here the two agree.
      archive_ =
          filpac_open_callback(&CallbackSource::readAt, &callback_, bytes_.size(), flags, error_);
      break;
    case Kind::kPipe: {
      // ends[0] is the read end and ends[1] the write end.
      int ends[2];
      EXPECT_EQ(sorvel::test::makePipe(ends), 0);
      // Writing needs its own thread: a pipe holds a limited amount, so a write of the large
      // archive would block for good if the same thread were to read it afterwards.
      std::thread writer([&] {
        // The write end is closed once the bytes are through, since a reader of the pipe sees the
        // end of the data only when no write end is left open.
        writeAllTo(ends[1], bytes_);
        ::close(ends[1]);
      });
      archive_ = filpac_open_fd(ends[0], flags, error_);
      // The writer is joined before the read end is closed; closing earlier could make its write
      // fail with a broken pipe.
      writer.join();
      ::close(ends[0]);
      break;
    }
    }
  }
  // The body runs before the members are destroyed, so the archive is closed while bytes_ and
  // callback_, which it may still refer to, exist. After a failed opening filpac_close is called
  // with null.
  ~Opened() {
    filpac_close(archive_);
    filpac_error_free(error_);
  }
  // A copy would close the same archive twice, and its callback_ would still point at the bytes of
  // the first object.
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  const filpac_archive* get() const { return archive_; }
  filpac_error* error() const { return error_; }
  const std::string& bytes() const { return bytes_; }
  // The name is the same for each kind, but the constructor writes a file there only for kPath and
  // kFd.
  std::string path() const { return dir_.file("a.pac"); }
  CallbackSource& callback() { return callback_; }
  // How messages name the archive.
  std::string label() const { return kind_ == Kind::kPath ? path() : std::string("archive"); }

private:
  Kind kind_;
  // Stands for the source itself with kMemory and kCallback, and is what the tests compare the
  // library's answers with for the other kinds.
  std::string bytes_;
  TempDir dir_;
  CallbackSource callback_;
  // Null when opening failed.
  filpac_archive* archive_ = nullptr;
  filpac_error* error_ = nullptr;
};

// Entry `index`'s data through filpac_read, in pieces of `piece` bytes.
std::string readInPieces(const filpac_archive* archive, std::uint32_t index, std::size_t piece,
                         filpac_error* error) {
  // The amount collected so far doubles as the next offset, so a read that returns less than a
  // full piece needs no special handling.
  std::string data;
  std::vector<char> buffer(piece);
  for (;;) {
    // For 716800 bytes in pieces of 4097 this gives 174 full reads, one of 3922, and a last one
    // that returns 0.
    const std::int64_t got = filpac_read(archive, index, data.size(), buffer.data(), piece, error);
    // 0 is the end of the data. A negative count is a failure: it is reported with the library's
    // message, and what was read until then is returned, so the loop cannot spin on an error.
    if (got <= 0) {
      EXPECT_EQ(got, 0) << filpac_error_message(error);
      return data;
    }
    data.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// The counterpart of readInPieces for the reader interface: no offset is passed, the reader keeps
// the position itself.
std::string readWithReader(const filpac_archive* archive, std::uint32_t index, std::size_t piece,
                           filpac_error* error) {
  filpac_reader* reader = filpac_reader_open(archive, index, error);
  EXPECT_NE(reader, nullptr) << filpac_error_message(error);
  std::string data;
  std::vector<char> buffer(piece);
  // The loop stops at 0 and at -1 alike. A failure in the middle shows up as data that is too
  // short when the caller compares it.
  for (std::int64_t got; (got = filpac_reader_read(reader, buffer.data(), piece, error)) > 0;) {
    data.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // The position must equal the sum of the counts returned, also after the final read of 0 bytes.
  EXPECT_EQ(filpac_reader_tell(reader), data.size());
  filpac_reader_close(reader);
  return data;
}

// A scratch file to copy into, read back whole.
class Sink {
public:
  // dir_ is declared before fd_ and so is constructed first, which this initializer needs in order
  // to name the file.
  Sink() : fd_(sorvel::test::openForTest(dir_.file("out"), sorvel::test::OpenFor::kReadWrite)) {
    EXPECT_GE(fd_, 0);
  }
  ~Sink() { ::close(fd_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  int fd() const { return fd_; }
  // Reads through the path and not through fd_, so the descriptor's position stays where the last
  // copy left it and further copies go on from there.
  std::string text() const { return sorvel::test::readFile(dir_.file("out")); }

private:
  // Must stay above fd_: members are initialized in the order of their declaration.
  TempDir dir_;
  int fd_;
};

// Everything written to a pipe's write end by `write`, drained meanwhile so
// that data larger than the pipe holds gets through.
template <typename Write> std::string throughPipe(Write&& write) {
  // `write` is called on the calling thread with the write end and must not close it, since that
  // happens here afterwards.
  int ends[2];
  EXPECT_EQ(sorvel::test::makePipe(ends), 0);
  std::string received;
  // `received` belongs to this thread until the join; nothing else may touch it before then.
  std::thread reader([&] {
    char buffer[65536];
    // read returns 0 only when the write end has been closed, so the close has to come before the
    // join or both sides wait for each other.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  write(ends[1]);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  return received;
}

// --- Every source kind gives the same entries and bytes -------------------

struct SourceCase {
  Kind kind;
  bool large;
};

// GoogleTest finds this function by its name and argument type and uses it to describe the
// parameter in failure messages.
void PrintTo(const SourceCase& c, std::ostream* out) {
  *out << kindName(c.kind) << (c.large ? ", above 1 MiB" : ", small");
}

class LibrarySourceTest : public testing::TestWithParam<SourceCase> {};

// The data is read in four ways, by offset, through a reader, copied to a file and copied to a
// pipe, and each must give the bytes the fixture was built from. A kind that treats one of them
// differently shows up under its own test name.
TEST_P(LibrarySourceTest, GivesTheEntriesAndTheirBytes) {
  const std::vector<Item> items = GetParam().large ? largeItems() : smallItems();
  Opened opened(GetParam().kind, build(items));
  const filpac_archive* archive = opened.get();
  filpac_error* error = opened.error();
  ASSERT_NE(archive, nullptr) << filpac_error_message(error);

  EXPECT_EQ(filpac_archive_length(archive), opened.bytes().size());
  EXPECT_EQ(filpac_archive_truncated(archive), 0);
  // The declared count is the header's number, the entry count is what was found in the directory.
  // They agree here and differ for a directory that is cut short.
  EXPECT_EQ(filpac_archive_declared_count(archive), items.size());
  ASSERT_EQ(filpac_entry_count(archive), items.size());
  // Data starts after the 16-byte header and one 32-byte record per entry: with six entries at 16
  // + 192 = 208. From there the entries follow without gaps, so A.TXT is at 208, B.TXT at 213, and
  // both EMPTY and the later A.TXT at 219.
  std::uint32_t offset = static_cast<std::uint32_t>(16 + 32 * items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Item& item = items[i];
    // A value that is no name's length, so that a call which leaves it unset is noticed.
    size_t length = 99;
    ASSERT_STREQ(filpac_entry_name(archive, i, &length), item.name.c_str());
    EXPECT_EQ(length, item.name.size());
    // The raw name is compared with the record's own bytes in the archive. Thirteen are compared
    // and not twelve, because a name can fill that many without a terminating NUL.
    EXPECT_EQ(
        std::memcmp(filpac_entry_raw_name(archive, i), opened.bytes().data() + 16 + 32 * i, 13), 0);
    EXPECT_EQ(filpac_entry_name_valid(archive, i), 1);
    EXPECT_EQ(filpac_entry_size(archive, i), item.data.size());
    EXPECT_EQ(filpac_entry_offset(archive, i), offset);
    offset += static_cast<std::uint32_t>(item.data.size());
    // For a repeated name the answer is the later index, so entry 0 of the small archive is found
    // as 3 and not as 0.
    EXPECT_EQ(filpac_locate(archive, item.name.data(), item.name.size(), error),
              lastIndexOf(items, item.name));

    // Odd pieces, so that reads end inside the data and at its end.
    EXPECT_EQ(readInPieces(archive, i, 4097, error), item.data);
    EXPECT_EQ(readWithReader(archive, i, 65537, error), item.data);
    Sink sink;
    // A regular file and a pipe are both tried as destinations: a pipe has no position and takes a
    // large entry bit by bit as the other side drains it.
    ASSERT_EQ(filpac_copy_to_fd(archive, i, sink.fd(), error), 0) << filpac_error_message(error);
    EXPECT_EQ(sink.text(), item.data);
    EXPECT_EQ(throughPipe([&](int fd) { EXPECT_EQ(filpac_copy_to_fd(archive, i, fd, error), 0); }),
              item.data);
  }
  // The calls above share one error object that is not cleared in between, so this also shows that
  // successful calls leave no error behind.
  EXPECT_EQ(filpac_error_code(error), FILPAC_OK) << filpac_error_message(error);
}

// The same through the C++ interface.
TEST_P(LibrarySourceTest, CppInterfaceGivesTheSame) {
  const std::vector<Item> items = GetParam().large ? largeItems() : smallItems();
  Opened opened(GetParam().kind, build(items));
  // Needed before going on, and not just for the C side: the path and descriptor cases below open
  // the file that this object has written.
  ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
  // The same source, opened again by the C++ openers.
  std::unique_ptr<filpac::Archive> own;
  const std::string& bytes = opened.bytes();
  // Each opener works on the bytes or the file held by `opened`. `own` is declared after it and
  // therefore destroyed first, so the archive does not outlive its source.
  switch (GetParam().kind) {
  case Kind::kPath:
    own = std::make_unique<filpac::Archive>(filpac::Archive::open(opened.path()));
    break;
  case Kind::kMemory:
    own = std::make_unique<filpac::Archive>(
        filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size()))));
    break;
  case Kind::kCallback:
    own = std::make_unique<filpac::Archive>(filpac::Archive::fromCallback(
        [&bytes](std::span<std::byte> buffer, std::uint64_t offset) -> std::int64_t {
          // Checked first because bytes.size() - offset is unsigned and would wrap for an offset
          // past the end.
          if (offset >= bytes.size()) {
            return 0;
          }
          const std::size_t n = std::min<std::size_t>(buffer.size(), bytes.size() - offset);
          std::memcpy(buffer.data(), bytes.data() + offset, n);
          return static_cast<std::int64_t>(n);
        },
        bytes.size()));
    break;
  case Kind::kFd: {
    const int fd = sorvel::test::openForTest(opened.path(), sorvel::test::OpenFor::kRead);
    ASSERT_GE(fd, 0);
    // The descriptor is closed right after this, before anything is read, so the reads below work
    // only if the archive has one of its own.
    own = std::make_unique<filpac::Archive>(filpac::Archive::fromFd(fd));
    ::close(fd);
    break;
  }
  case Kind::kPipe: {
    int ends[2];
    ASSERT_EQ(sorvel::test::makePipe(ends), 0);
    // A separate thread again, because the large archive does not fit into the pipe at once.
    std::thread writer([&] {
      writeAllTo(ends[1], bytes);
      ::close(ends[1]);
    });
    own = std::make_unique<filpac::Archive>(filpac::Archive::fromFd(ends[0]));
    writer.join();
    ::close(ends[0]);
    break;
  }
  }
  const filpac::Archive& archive = *own;
  // Fatal, because the loop below indexes `entries` with the item count.
  ASSERT_EQ(archive.size(), items.size());
  const std::vector<filpac::Entry> entries = archive.entries();
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(entries[i].index, i);
    EXPECT_EQ(entries[i].name, items[i].name);
    EXPECT_TRUE(entries[i].nameValid);
    EXPECT_EQ(entries[i].size, items[i].data.size());
    const std::vector<std::byte> data = archive.read(i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), items[i].data);
    // An empty optional is unequal to any number, so a name that is not found fails this
    // comparison as well.
    EXPECT_EQ(archive.locate(items[i].name), lastIndexOf(items, items[i].name));
    filpac::Reader reader = archive.reader(i);
    std::string streamed;
    std::byte piece[1000];
    // The count is unsigned and 0 means the end. The last piece is usually short: 3000 bytes take
    // three reads of 1000 and one of 0, and "bravo!" takes one of 6 and one of 0.
    for (std::size_t got; (got = reader.read(piece)) > 0;) {
      streamed.append(reinterpret_cast<const char*>(piece), got);
    }
    EXPECT_EQ(streamed, items[i].data);
  }
  EXPECT_EQ(archive.locate("NOSUCH"), std::nullopt);
}

// Five kinds with two sizes each make ten cases; a kind added to kAllKinds is covered here without
// further change.
std::vector<SourceCase> allSourceCases() {
  std::vector<SourceCase> cases;
  for (const Kind kind : kAllKinds) {
    cases.push_back({kind, false});
    cases.push_back({kind, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, LibrarySourceTest, testing::ValuesIn(allSourceCases()),
                         [](const testing::TestParamInfo<SourceCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the text that PrintTo writes, with its comma and spaces,
                           // could not be used.
                           return std::string(kindName(param.param.kind)) +
                                  (param.param.large ? "Large" : "Small");
                         });

// --- Opening: what fails, and how -----------------------------------------

// Header and two records of a directory that promises five: the file ends
// inside the directory.
std::string truncatedDirectory() {
  // The arguments of addRecord after the name are the size and the offset of the data. Both are 0,
  // so the directory is the one thing that can be missing from this archive.
  std::string bytes =
      ArchiveWriter().addRecord("A.TXT", 0, 0).addRecord("B.TXT", 0, 0).count(5).build();
  // 80 bytes are kept where the promised five records would need 16 + 5 * 32 = 176.
  return bytes.substr(0, 16 + 2 * 32);
}

TEST(LibraryOpenTest, TruncatedDirectoryFailsUnlessPartial) {
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    {
      Opened opened(kind, truncatedDirectory());
      EXPECT_EQ(opened.get(), nullptr);
      EXPECT_EQ(filpac_error_code(opened.error()), FILPAC_E_TRUNCATED);
      // The message counts the complete records, not the bytes: 64 bytes of directory are two
      // records.
      EXPECT_EQ(std::string(filpac_error_message(opened.error())),
                opened.label() +
                    ": the directory runs past the end of the file: 2 of 5 entries are there");
    }
    {
      // With this flag the same bytes open. What is missing is then reported by
      // filpac_archive_truncated and by the difference between the declared count and the entry
      // count.
      Opened opened(kind, truncatedDirectory(), FILPAC_OPEN_PARTIAL);
      ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
      EXPECT_EQ(filpac_archive_truncated(opened.get()), 1);
      EXPECT_EQ(filpac_archive_declared_count(opened.get()), 5u);
      EXPECT_EQ(filpac_entry_count(opened.get()), 2u);
      EXPECT_STREQ(filpac_entry_name(opened.get(), 1, nullptr), "B.TXT");
      // Lookups work on the part that is there, and null is accepted in place of an error object.
      EXPECT_EQ(filpac_locate(opened.get(), "B.TXT", 5, nullptr), 1);
    }
  }
  // The last record needs its first 20 bytes only: bytes 20 to 31 are
  // never read.
  const std::string cutInUnusedBytes =
      ArchiveWriter().addRecord("A.TXT", 0, 0).build().substr(0, 16 + 20);
  Opened opened(Kind::kMemory, cutInUnusedBytes);
  ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
  // The file is 36 bytes long where a full record would end at 48, yet it opens without
  // FILPAC_OPEN_PARTIAL and does not count as cut short.
  EXPECT_EQ(filpac_archive_truncated(opened.get()), 0);
  EXPECT_EQ(filpac_entry_count(opened.get()), 1u);
}

TEST(LibraryOpenTest, RefusesWhatIsNoArchive) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // The short header is given with an explicit length of 12 because it contains a NUL. Its literal
  // is split after \x00 because the F that follows is a hexadecimal digit and would otherwise
  // become part of the escape.
  const Case cases[] = {
      {"another signature", ArchiveWriter().add("A", "x").signature("FILPACver2.00A").build(),
       "not a FILPAC archive"},
      {"shorter than the header",
       std::string("\x01\x00"
                   "FILPACver1",
                   12),
       "not a FILPAC archive (shorter than its 16-byte header)"},
      {"empty", std::string(), "not a FILPAC archive (shorter than its 16-byte header)"},
  };
  for (const Case& c : cases) {
    for (const Kind kind : kAllKinds) {
      SCOPED_TRACE(std::string(c.what) + " " + kindName(kind));
      // The partial flag is set on purpose: it excuses a directory that is cut short, but not a
      // header that is missing or wrong.
      Opened opened(kind, c.bytes, FILPAC_OPEN_PARTIAL);
      EXPECT_EQ(opened.get(), nullptr);
      EXPECT_EQ(filpac_error_code(opened.error()), FILPAC_E_NOT_ARCHIVE);
      EXPECT_EQ(std::string(filpac_error_message(opened.error())),
                opened.label() + ": " + c.message);
    }
  }
  EXPECT_THROW(
      {
        try {
          (void)filpac::Archive::fromMemory({});
        } catch (const filpac::Error& failure) {
          // The code is checked inside and the exception thrown on, since EXPECT_THROW looks at
          // the type alone. An empty span counts as an empty archive and not as a bad argument,
          // unlike the null pointer with a size of 20 in the next test.
          EXPECT_EQ(failure.code(), FILPAC_E_NOT_ARCHIVE);
          throw;
        }
      },
      filpac::Error);
}

TEST(LibraryOpenTest, RefusesBadArgumentsAndFilesThatCannotBeRead) {
  const std::string bytes = build(smallItems());
  TempDir dir;
  // Only the name is made; the case relies on no file being there.
  const std::string missing = dir.file("missing.pac");
  struct Case {
    const char* what;
    std::function<filpac_archive*(filpac_error*)> open;
    filpac_code code;
    // The errno value expected beside the library's own code, 0 where the refusal did not come
    // with one.
    int system;
    std::string message; // empty: not compared
  };
  // 1u << 7 is 128, the number the message for the unknown flag has to show. Paths appear in
  // messages with bytes that are not UTF-8 written in octal, so \xff becomes \377.
  const Case cases[] = {
      {"unknown flag",
       [&](filpac_error* e) { return filpac_open_memory(bytes.data(), bytes.size(), 1u << 7, e); },
       FILPAC_E_INVALID, 0, "unknown flags for opening: 128"},
      {"no path", [](filpac_error* e) { return filpac_open_path(nullptr, 0, e); }, FILPAC_E_INVALID,
       0, ""},
      {"no data", [](filpac_error* e) { return filpac_open_memory(nullptr, 20, 0, e); },
       FILPAC_E_INVALID, 0, ""},
      {"no function",
       [](filpac_error* e) { return filpac_open_callback(nullptr, nullptr, 20, 0, e); },
       FILPAC_E_INVALID, 0, ""},
      {"missing file", [&](filpac_error* e) { return filpac_open_path(missing.c_str(), 0, e); },
       FILPAC_E_SYSTEM, ENOENT, missing + ": No such file or directory"},
      {"directory", [&](filpac_error* e) { return filpac_open_path(dir.path().c_str(), 0, e); },
       FILPAC_E_SYSTEM, EISDIR, dir.path() + ": Is a directory"},
      {"not UTF-8", [](filpac_error* e) { return filpac_open_path("/tmp/\xff.pac", 0, e); },
       FILPAC_E_INVALID, 0, "/tmp/\\377.pac: the path is not valid UTF-8"},
      {"closed descriptor", [](filpac_error* e) { return filpac_open_fd(-1, 0, e); },
       FILPAC_E_SYSTEM, EBADF, "archive: Bad file descriptor"},
      // The size alone refuses these: nothing is read.
      {"4 GiB in memory",
       [&](filpac_error* e) {
         // The size claimed is far beyond what `bytes` holds, so this case depends on the size
         // being refused before memory is touched at that length. 1 << 32 is the first value that
         // no longer fits in 32 bits; it is written with std::size_t because shifting an int that
         // far is undefined.
         return filpac_open_memory(bytes.data(), std::size_t{1} << 32, 0, e);
       },
       FILPAC_E_TOO_LARGE, EFBIG, "archive: the archive is 4 GiB or larger"},
      {"4 GiB through a function",
       [](filpac_error* e) {
         // The context is null and readAt writes through it, so the refusal has to come before the
         // first call of the function.
         return filpac_open_callback(&CallbackSource::readAt, nullptr, std::uint64_t{1} << 32, 0,
                                     e);
       },
       FILPAC_E_TOO_LARGE, EFBIG, "archive: the archive is 4 GiB or larger"},
  };
  filpac_error* error = filpac_error_new();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this an error left by the previous case could pass for the one expected here.
    filpac_error_clear(error);
    filpac_archive* archive = c.open(error);
    EXPECT_EQ(archive, nullptr);
    // Normally closes null, which is allowed; if a case opens after all, the archive is not
    // leaked.
    filpac_close(archive);
    EXPECT_EQ(filpac_error_code(error), c.code);
    EXPECT_EQ(filpac_error_system(error), c.system);
    if (!c.message.empty()) {
      EXPECT_EQ(std::string(filpac_error_message(error)), c.message);
    }
  }
  filpac_error_free(error);
  try {
    (void)filpac::Archive::open(missing);
    // Reached only when no exception was thrown, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "opened";
  } catch (const filpac::Error& failure) {
    EXPECT_EQ(failure.code(), FILPAC_E_SYSTEM);
    // The exception carries the same three things as the C error object: code, errno value and
    // message.
    EXPECT_EQ(failure.systemError(), ENOENT);
    EXPECT_EQ(std::string(failure.what()), missing + ": No such file or directory");
  }
}

// --- Names ------------------------------------------------------------------

TEST(LibraryEntryTest, NamesAsExtractionJudgesThem) {
  struct Case {
    std::string name;
    int valid;
  };
  // Separators, a colon, the two dot names, a control character, broken UTF-8 and the empty name
  // are expected to be invalid, while accented letters are fine. Being well-formed UTF-8 is not
  // enough: the name beginning with INV is well-formed and still expected to give 0.
  const Case cases[] = {
      {"GOOD.TXT", 1},
      {"A/B", 0},
      {"A\\B", 0},
      {"C:X", 0},
      {"..", 0},
      {".", 0},
      {"\x1b[2J", 0},
      {"\xff\xfeX", 0},
      {"INV\xe2\x80\xae", 0},
      {"\xc3\xa9t\xc3\xa9", 1},
      {"", 0},
  };
  ArchiveWriter writer;
  for (const Case& c : cases) {
    writer.add(c.name, "x");
  }
  // Thirteen name bytes and no NUL: the name proper is all of them, its
  // last byte being the size's third byte (0x41, "A").
  writer.addRecord("ABCDEFGHIJKL", 0x410005, 16);
  const std::string bytes = writer.build();
  Opened opened(Kind::kMemory, bytes);
  ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    size_t length = 0;
    // An invalid name is still returned as it stands in the record; the verdict comes separately
    // from filpac_entry_name_valid, and the caller has to ask for it.
    EXPECT_EQ(std::string(filpac_entry_name(opened.get(), i, &length)), cases[i].name);
    EXPECT_EQ(length, cases[i].name.size());
    EXPECT_EQ(filpac_entry_name_valid(opened.get(), i), cases[i].valid);
  }
  // One entry was added per case, so the long name comes right after them, at index 11.
  const auto last = static_cast<std::uint32_t>(std::size(cases));
  size_t length = 0;
  EXPECT_STREQ(filpac_entry_name(opened.get(), last, &length), "ABCDEFGHIJKLA");
  EXPECT_EQ(length, 13u);
  // The byte is shared, so the size keeps its full value although part of it is read as a name
  // character.
  EXPECT_EQ(filpac_entry_size(opened.get(), last), 0x410005u);
  // Byte 12 of the record holds bits 16 to 23 of the size: 0x410005 >> 16 is 0x41.
  EXPECT_EQ(filpac_entry_raw_name(opened.get(), last)[12], 0x41);
  EXPECT_EQ(filpac_locate(opened.get(), "ABCDEFGHIJKLA", 13, nullptr), last);
  // The twelve characters that addRecord was given are a prefix and not the name, so they must not
  // be found.
  EXPECT_EQ(filpac_locate(opened.get(), "ABCDEFGHIJKL", 12, nullptr), -1);

  // Out of range: NULL and 0, never a read past the directory.
  EXPECT_EQ(filpac_entry_name(opened.get(), last + 1, nullptr), nullptr);
  EXPECT_EQ(filpac_entry_raw_name(opened.get(), last + 1), nullptr);
  EXPECT_EQ(filpac_entry_size(opened.get(), last + 1), 0u);
  EXPECT_EQ(filpac_entry_offset(opened.get(), last + 1), 0u);
  EXPECT_EQ(filpac_entry_name_valid(opened.get(), last + 1), 0);
  // A null archive, such as a failed opening leaves, counts as having no entries.
  EXPECT_EQ(filpac_entry_count(nullptr), 0u);
  EXPECT_THROW(
      (void)filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())))
          .entry(last + 1),
      filpac::Error);
}

// Names that fill their record (13 bytes, no NUL) are kept apart from the
// shorter ones; mixed in across many entries, each must still give its own
// name and be found, the later of equal names winning, whatever its length.
TEST(LibraryEntryTest, NamesFillingTheirRecordAmongShorterOnes) {
  ArchiveWriter writer;
  // The expected name for each index; it must grow by one with every entry written, or the indexes
  // compared below no longer match.
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // "L", eleven digits and the terminating NUL fill these 13 bytes exactly.
    char twelve[13];
    std::snprintf(twelve, sizeof twelve, "L%011u", i);
    // Besides one in three, the indexes at both ends of each run of 64 get long names, so that 63
    // and 64, or 127 and 128, are long names side by side.
    if (i % 3 == 1 || i % 64 == 0 || i % 64 == 63) {
      // The size's third byte completes the name.
      const auto last = static_cast<char>('A' + i % 26);
      // For i = 1 the last character is 'B', 0x42, so the size is 0x420000 and the name becomes
      // L00000000001B. Such a size lies far outside this small file, which is no matter as long as
      // the test asks for names and not for data.
      writer.addRecord(twelve, static_cast<std::uint32_t>(last) << 16, 16);
      names.push_back(std::string(twelve) + last);
    } else {
      // This leaves twelve-character names such as L00000000005 for i = 5 and short ones such as
      // S2 for i = 2, so the three lengths are mixed.
      const std::string name = i % 5 == 0 ? std::string(twelve) : "S" + std::to_string(i);
      writer.add(name, "x");
      names.push_back(name);
    }
  }
  // Later copies of a long name, a twelve-byte one and a short one.
  for (const std::uint32_t again : {1u, 5u, 2u}) {
    const std::string& name = names[again];
    if (name.size() == 13) {
      // The reverse of the construction above: the first twelve characters go into the name and
      // the thirteenth back into the size.
      writer.addRecord(name.substr(0, 12), static_cast<std::uint32_t>(name.back()) << 16, 16);
    } else {
      writer.add(name, "y");
    }
    // `name` refers to an element of the same vector. push_back copes with that, but growing the
    // vector can leave the reference dangling, so it must not be used after this line.
    names.push_back(name);
  }
  const std::string bytes = writer.build();
  Opened opened(Kind::kMemory, bytes);
  ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
  ASSERT_EQ(filpac_entry_count(opened.get()), names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    size_t length = 0;
    EXPECT_STREQ(filpac_entry_name(opened.get(), i, &length), names[i].c_str());
    EXPECT_EQ(length, names[i].size());
    // Turns the reverse search into a forward index. The copy of names[1] is at 300, where rend()
    // minus the iterator is 301, and one less gives 300.
    const auto last = static_cast<std::int64_t>(
        names.rend() - std::find(names.rbegin(), names.rend(), names[i]) - 1);
    EXPECT_EQ(filpac_locate(opened.get(), names[i].data(), names[i].size(), nullptr), last);
    // A prefix of a long name, or the name with one more byte, is another name.
    EXPECT_EQ(filpac_locate(opened.get(), (names[i] + "Z").data(), names[i].size() + 1, nullptr),
              -1);
  }
  // Ten zeros after the L: a beginning shared by many of the names and equal to none.
  EXPECT_EQ(filpac_locate(opened.get(), "L0000000000", 11, nullptr), -1);
}

TEST(LibraryEntryTest, EqualNamesFindTheLaterAndEveryIndexIsReachable) {
  // Many names, each three times, so that the index's table is filled and
  // probed well past a handful of entries.
  constexpr std::uint32_t kNames = 1500;
  ArchiveWriter writer;
  for (std::uint32_t round = 0; round < 3; ++round) {
    for (std::uint32_t n = 0; n < kNames; ++n) {
      // The data names its own round and number, for example "2/7", so reading an entry shows
      // which of the three equal names it belongs to.
      writer.add(numbered("N", n), numbered(numbered("", round) + "/", n));
    }
  }
  const std::string bytes = writer.build();
  Opened opened(Kind::kMemory, bytes);
  ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
  ASSERT_EQ(filpac_entry_count(opened.get()), 3 * kNames);
  for (std::uint32_t n = 0; n < kNames; ++n) {
    const std::string name = numbered("N", n);
    // The last round starts at 2 * 1500, so N7, stored at 7, 1507 and 3007, must be found at 3007.
    ASSERT_EQ(filpac_locate(opened.get(), name.data(), name.size(), nullptr), 2 * kNames + n);
  }
  for (std::uint32_t i = 0; i < 3 * kNames; ++i) {
    // Undoes the numbering: 3007 / 1500 is round 2 and 3007 % 1500 is 7, which gives "2/7". The
    // earlier copies cannot be found by name but are still read by index.
    const std::string want = numbered(numbered("", i / kNames) + "/", i % kNames);
    ASSERT_EQ(readInPieces(opened.get(), i, 64, opened.error()), want);
  }
  // Names that are not there, and prefixes of names that are.
  for (const std::string absent : {"N", "N15000", "N1500", "", "n1"}) {
    EXPECT_EQ(filpac_locate(opened.get(), absent.data(), absent.size(), opened.error()), -1)
        << absent;
    EXPECT_EQ(filpac_error_code(opened.error()), FILPAC_E_NOT_FOUND);
  }
  // The error object keeps the last failure, so this depends on "n1" being last in the list above.
  // That name also shows that case matters, since N1 exists.
  EXPECT_STREQ(filpac_error_message(opened.error()), "n1: not found in archive");
  // A missing archive is a bad argument and not a name that was not found, although both return
  // -1.
  EXPECT_EQ(filpac_locate(nullptr, "N1", 2, opened.error()), -1);
  EXPECT_EQ(filpac_error_code(opened.error()), FILPAC_E_INVALID);
}

// --- Reading data -----------------------------------------------------------

TEST(LibraryReadTest, RangesAtAndPastTheEnd) {
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    Opened opened(kind, build(smallItems()));
    ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
    filpac_error* error = opened.error();
    const filpac_archive* archive = opened.get();
    char buffer[16];
    struct Case {
      std::uint64_t offset;
      std::size_t size;
      std::int64_t got;
      const char* bytes;
    };
    // Entry 1 is "bravo!".
    const Case cases[] = {
        {0, 16, 6, "bravo!"}, {2, 3, 3, "avo"}, {3, 16, 3, "vo!"},       {5, 1, 1, "!"},
        {6, 16, 0, ""},       {7, 16, 0, ""},   {UINT64_MAX, 16, 0, ""}, {1, 0, 0, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      // The filler makes a byte written beyond the returned count visible.
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(filpac_read(archive, 1, c.offset, buffer, c.size, error), c.got);
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c.got)), c.bytes);
      EXPECT_EQ(buffer[c.got], '#'); // nothing written past the count
    }
    EXPECT_EQ(filpac_read(archive, 2, 0, buffer, sizeof buffer, error), 0); // size 0
    // Neither the reads past the end nor those of an empty entry may have set an error.
    EXPECT_EQ(filpac_error_code(error), FILPAC_OK);
    EXPECT_EQ(filpac_read(archive, 99, 0, buffer, sizeof buffer, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_INVALID);
    EXPECT_EQ(std::string(filpac_error_message(error)),
              opened.label() + ": entry 99: no such entry (it has 6)");
    // A null buffer is refused when bytes are asked for.
    EXPECT_EQ(filpac_read(archive, 1, 0, nullptr, 4, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_INVALID);
  }
}

TEST(LibraryReadTest, DataOutsideFailsThatEntryOnly) {
  ArchiveWriter writer;
  writer.add("IN.TXT", "inside");
  writer.addRecord("OUT.BIN", 100, 1000000);
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like a range near the start of the
  // file, so the sum has to be formed in a wider type.
  writer.addRecord("WRAP.BIN", 0x20, 0xFFFFFFF0); // offset + size wraps in 32 bits
  // The archive is 16 + 5 * 32 + 6 = 182 bytes long, and this range would end at 1016.
  writer.addRecord("LONG.BIN", 1000, 16);         // starts inside, ends past the end
  writer.addRecord("NONE.BIN", 0, 0xFFFFFFFF);    // no data: nothing to be outside
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    Opened opened(kind, writer.build());
    // Opening succeeds in spite of the bad records: ranges are judged when an entry is used, so
    // the good entries stay readable.
    ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
    const filpac_archive* archive = opened.get();
    filpac_error* error = opened.error();
    char buffer[8];
    for (std::uint32_t index = 1; index <= 3; ++index) {
      SCOPED_TRACE(index);
      const std::string message = opened.label() + ": entry " + std::to_string(index) + " " +
                                  filpac_entry_name(archive, index, nullptr) +
                                  ": data outside the file";
      filpac_error_clear(error);
      EXPECT_EQ(filpac_read(archive, index, 0, buffer, sizeof buffer, error), -1);
      EXPECT_EQ(filpac_error_code(error), FILPAC_E_DATA_OUTSIDE);
      EXPECT_EQ(std::string(filpac_error_message(error)), message);
      filpac_error_clear(error);
      // The descriptor is invalid as well, and the error expected is still the one about the data,
      // so the range is checked before anything is written.
      EXPECT_EQ(filpac_copy_to_fd(archive, index, -1, error), -1);
      EXPECT_EQ(filpac_error_code(error), FILPAC_E_DATA_OUTSIDE);
      filpac_error_clear(error);
      // The reader is refused when it is opened and not at its first read.
      EXPECT_EQ(filpac_reader_open(archive, index, error), nullptr);
      EXPECT_EQ(filpac_error_code(error), FILPAC_E_DATA_OUTSIDE);
      filpac_error_clear(error);
      EXPECT_EQ(filpac_view(archive, index, error), nullptr);
      // Views exist where the archive is held in memory, which is so for kMemory and kPipe. For
      // the other kinds the request itself is invalid, and that is reported ahead of the bad
      // range.
      EXPECT_EQ(filpac_error_code(error), kind == Kind::kMemory || kind == Kind::kPipe
                                              ? FILPAC_E_DATA_OUTSIDE
                                              : FILPAC_E_INVALID);
    }
    // A size of 0 reads as an empty entry wherever its offset points.
    EXPECT_EQ(filpac_read(archive, 4, 0, buffer, sizeof buffer, error), 0);
    EXPECT_EQ(readInPieces(archive, 0, 3, error), "inside");
  }
}

TEST(LibraryReadTest, ViewIsTheCallersMemory) {
  const std::vector<Item> items = smallItems();
  const std::string bytes = build(items);
  Opened opened(Kind::kMemory, bytes);
  ASSERT_NE(opened.get(), nullptr);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // Null can mean an empty entry or a failure, and the error code alone tells them apart, so it
    // has to be clear before the call.
    filpac_error_clear(opened.error());
    const void* view = filpac_view(opened.get(), i, opened.error());
    if (items[i].data.empty()) {
      EXPECT_EQ(view, nullptr);
      EXPECT_EQ(filpac_error_code(opened.error()), FILPAC_OK);
      continue;
    }
    // The very bytes the archive was opened on, not a copy of them.
    EXPECT_EQ(view, opened.bytes().data() + filpac_entry_offset(opened.get(), i));
  }
  const filpac::Archive archive = filpac::Archive::fromMemory(
      std::as_bytes(std::span(opened.bytes().data(), opened.bytes().size())));
  const std::span<const std::byte> view = archive.view(4);
  // The C and the C++ archive were opened on the same string, so both must arrive at the same
  // address.
  EXPECT_EQ(static_cast<const void*>(view.data()),
            opened.bytes().data() + filpac_entry_offset(opened.get(), 4));
  EXPECT_EQ(view.size(), items[4].data.size());
  EXPECT_TRUE(archive.view(2).empty()); // size 0

  // A pipe is held whole, so it has views too; a file does not, whatever
  // its size.
  Opened piped(Kind::kPipe, build(largeItems()));
  ASSERT_NE(piped.get(), nullptr);
  const void* inPipe = filpac_view(piped.get(), 0, piped.error());
  ASSERT_NE(inPipe, nullptr) << filpac_error_message(piped.error());
  // largeItems() builds its data afresh on each call, which works because the same seeds give the
  // same bytes.
  EXPECT_EQ(std::memcmp(inPipe, largeItems()[0].data.data(), largeItems()[0].data.size()), 0);
  for (const Kind kind : {Kind::kPath, Kind::kFd, Kind::kCallback}) {
    SCOPED_TRACE(kindName(kind));
    Opened file(kind, bytes);
    EXPECT_EQ(filpac_view(file.get(), 0, file.error()), nullptr);
    EXPECT_EQ(filpac_error_code(file.error()), FILPAC_E_INVALID);
  }
}

TEST(LibraryReadTest, ReaderReadsSeeksAndTells) {
  const std::string data = patterned(10000, 9);
  for (const Kind kind : kAllKinds) {
    SCOPED_TRACE(kindName(kind));
    // An entry is placed before DATA so that positions within the entry differ from those within
    // the data area; a reader that forgot the entry's own offset would return other bytes.
    Opened opened(kind, ArchiveWriter().add("ONE", "1").add("DATA", data).build());
    ASSERT_NE(opened.get(), nullptr);
    filpac_error* error = opened.error();
    filpac_reader* reader = filpac_reader_open(opened.get(), 1, error);
    ASSERT_NE(reader, nullptr) << filpac_error_message(error);
    EXPECT_EQ(filpac_reader_tell(reader), 0u);
    char buffer[4096];
    ASSERT_EQ(filpac_reader_read(reader, buffer, 100, error), 100);
    EXPECT_EQ(std::string(buffer, 100), data.substr(0, 100));
    EXPECT_EQ(filpac_reader_tell(reader), 100u);
    ASSERT_EQ(filpac_reader_seek(reader, 9000, error), 0);
    EXPECT_EQ(filpac_reader_tell(reader), 9000u);
    // Only 10000 - 9000 = 1000 bytes are left, so a request for 4096 gives a short count and not
    // an error.
    ASSERT_EQ(filpac_reader_read(reader, buffer, sizeof buffer, error), 1000);
    EXPECT_EQ(std::string(buffer, 1000), data.substr(9000));
    EXPECT_EQ(filpac_reader_read(reader, buffer, sizeof buffer, error), 0);
    ASSERT_EQ(filpac_reader_seek(reader, 5, error), 0); // backwards
    ASSERT_EQ(filpac_reader_read(reader, buffer, 3, error), 3);
    EXPECT_EQ(std::string(buffer, 3), data.substr(5, 3));
    ASSERT_EQ(filpac_reader_seek(reader, data.size(), error), 0); // to the end
    EXPECT_EQ(filpac_reader_read(reader, buffer, sizeof buffer, error), 0);
    // The size itself is a valid position, as the seek above shows; one more is not.
    EXPECT_EQ(filpac_reader_seek(reader, data.size() + 1, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_INVALID);
    EXPECT_EQ(filpac_reader_tell(reader), data.size()); // a failed seek leaves it
    filpac_reader_close(reader);
    filpac_reader_close(nullptr);
    EXPECT_EQ(filpac_reader_open(opened.get(), 2, error), nullptr);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_INVALID);
  }
  const std::string bytes = ArchiveWriter().add("DATA", data).build();
  const filpac::Archive archive =
      filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())));
  filpac::Reader reader = archive.reader(0);
  // Ten bytes remain from here, fewer than the 64 of the buffer, and the count returned must say
  // so.
  reader.seek(9990);
  std::byte tail[64];
  EXPECT_EQ(reader.read(tail), 10u);
  EXPECT_EQ(reader.tell(), 10000u);
  EXPECT_THROW(reader.seek(10001), filpac::Error);
}

// --- The caller's read function ---------------------------------------------

TEST(LibraryCallbackTest, FailuresOfTheReadFunction) {
  const std::vector<Item> items = smallItems();
  const std::string bytes = build(items);
  filpac_error* error = filpac_error_new();
  // 16 + 32 * 6 = 208, the offset at which the directory ends and the first entry's data begins.
  const std::uint32_t dataStart = static_cast<std::uint32_t>(16 + 32 * items.size());
  {
    // Fails at once: nothing opens.
    CallbackSource source;
    source.bytes = &bytes;
    source.failFrom = 0;
    EXPECT_EQ(filpac_open_callback(&CallbackSource::readAt, &source, bytes.size(), 0, error),
              nullptr);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_CALLBACK);
    // The text shows that the header, 16 bytes at offset 0, is what is read first.
    EXPECT_STREQ(filpac_error_message(error), "archive: the read function failed (16 bytes at 0)");
  }
  {
    // Fails on the data only: the archive opens, its reads fail.
    CallbackSource source;
    source.bytes = &bytes;
    // Reads ending at 208 still pass, so the header and directory get through. It also means that
    // opening must not read ahead into the data.
    source.failFrom = dataStart;
    filpac_archive* archive =
        filpac_open_callback(&CallbackSource::readAt, &source, bytes.size(), 0, error);
    ASSERT_NE(archive, nullptr) << filpac_error_message(error);
    EXPECT_EQ(filpac_entry_count(archive), items.size());
    char buffer[8];
    EXPECT_EQ(filpac_read(archive, 0, 0, buffer, sizeof buffer, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_CALLBACK);
    Sink sink;
    // Copying gets its bytes through the same function as reading, so its failure has to come out
    // with the same code.
    EXPECT_EQ(filpac_copy_to_fd(archive, 4, sink.fd(), error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_CALLBACK);
    filpac_close(archive);
  }
  {
    // Ends before the size it was opened with: the archive ended early.
    CallbackSource source;
    source.bytes = &bytes;
    // Two of the five bytes of A.TXT are left. The function then returns 0, which is no failure in
    // itself but leaves the entry short of the size the directory gives.
    source.endsAt = dataStart + 2;
    filpac_archive* archive =
        filpac_open_callback(&CallbackSource::readAt, &source, bytes.size(), 0, error);
    ASSERT_NE(archive, nullptr) << filpac_error_message(error);
    char buffer[8];
    // The two bytes that did arrive are not returned as a short count; a caller would otherwise
    // take them for the normal end of the entry.
    EXPECT_EQ(filpac_read(archive, 0, 0, buffer, sizeof buffer, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);
    EXPECT_STREQ(filpac_error_message(error), "archive: entry 0 A.TXT: the archive ended early");
    filpac_close(archive);
  }
  {
    // Claims more than it was asked for: refused, never trusted.
    CallbackSource source;
    source.bytes = &bytes;
    // The very first read, 16 bytes for the header, is answered with 17.
    source.extra = 1;
    EXPECT_EQ(filpac_open_callback(&CallbackSource::readAt, &source, bytes.size(), 0, error),
              nullptr);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_CALLBACK);
  }
  filpac_error_free(error);

  // A C++ function that throws is a failed read.
  try {
    (void)filpac::Archive::fromCallback(
        [](std::span<std::byte>, std::uint64_t) -> std::int64_t { throw std::runtime_error("x"); },
        bytes.size());
    ADD_FAILURE() << "opened";
  } catch (const filpac::Error& failure) {
    // The exception of the function does not reach the caller as it was thrown: it becomes a
    // failed read and arrives as a filpac::Error with this code.
    EXPECT_EQ(failure.code(), FILPAC_E_CALLBACK);
  }
}

// --- A file that shrinks under an open archive -----------------------------

TEST(LibraryShrinkTest, ReadsFromAShrunkFileEndEarly) {
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "an open archive is shared for reading only on Windows: no other can cut it";
  }
  const std::vector<Item> items = largeItems();
  // These are the kinds that go on reading a file on disk after opening, and both use the file at
  // path().
  for (const Kind kind : {Kind::kPath, Kind::kFd}) {
    SCOPED_TRACE(kindName(kind));
    Opened opened(kind, build(items));
    ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
    // Cut inside the first entry's data, after the archive was opened.
    const std::uint32_t cut = filpac_entry_offset(opened.get(), 0) + 1000;
    // Passing an error code makes a failed resize end the test with its message instead of
    // throwing.
    std::error_code cutError;
    std::filesystem::resize_file(opened.path(), cut, cutError);
    ASSERT_FALSE(cutError) << cutError.message();
    filpac_error* error = opened.error();
    const std::string message = opened.label() + ": entry 0 BIG1.BIN: the archive ended early";

    std::vector<char> buffer(4000);
    // A range wholly before the cut is still served, although the entry as a whole is damaged.
    EXPECT_EQ(filpac_read(opened.get(), 0, 0, buffer.data(), 500, error), 500); // still there
    // 1000 of the 4000 bytes exist. The call fails instead of returning 1000, because a short
    // count means the end of the entry and BIG1.BIN is much longer.
    EXPECT_EQ(filpac_read(opened.get(), 0, 0, buffer.data(), buffer.size(), error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);
    EXPECT_EQ(std::string(filpac_error_message(error)), message);
    // This entry starts after the 716800 bytes of the first one, far past the cut, so not one of
    // its bytes is left.
    EXPECT_EQ(filpac_read(opened.get(), 2, 0, buffer.data(), buffer.size(), error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);

    // Cleared so that the code checked after the copy comes from the copy and not from the read
    // before it.
    filpac_error_clear(error);
    Sink sink;
    EXPECT_EQ(filpac_copy_to_fd(opened.get(), 0, sink.fd(), error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);
    EXPECT_EQ(std::string(filpac_error_message(error)), message);
    filpac_error_clear(error);
    (void)throughPipe(
        [&](int fd) { EXPECT_EQ(filpac_copy_to_fd(opened.get(), 0, fd, error), -1); });
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);

    // Opening a reader still succeeds, since the range is judged by the length the archive had
    // when it was opened.
    filpac_reader* reader = filpac_reader_open(opened.get(), 0, error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(filpac_reader_read(reader, buffer.data(), 900, error), 900);
    // The second read covers 900 to 1800 and crosses the cut at 1000, so it fails where the first
    // one passed.
    EXPECT_EQ(filpac_reader_read(reader, buffer.data(), 900, error), -1);
    EXPECT_EQ(filpac_error_code(error), FILPAC_E_ENDED_EARLY);
    filpac_reader_close(reader);
  }
}

// --- Many threads on one archive --------------------------------------------

TEST(LibraryThreadsTest, EightThreadsReadEveryEntryOfOneArchive) {
  std::vector<Item> items = largeItems();
  for (unsigned i = 0; i < 40; ++i) {
    // The sizes run from 1000 to 2443 and the seeds start at 100, away from the 1 and 2 of the
    // large entries, so a mix-up between entries changes the bytes.
    items.push_back({numbered("S", i), patterned(1000 + 37 * i, 100 + i)});
  }
  const std::string bytes = build(items);
  for (const Kind kind : {Kind::kPath, Kind::kMemory, Kind::kCallback}) {
    SCOPED_TRACE(kindName(kind));
    Opened opened(kind, bytes);
    ASSERT_NE(opened.get(), nullptr) << filpac_error_message(opened.error());
    const filpac_archive* archive = opened.get();
    // Shared by the threads, which count their mistakes here; the one check comes after they have
    // been joined.
    std::atomic<unsigned> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop changes it while the threads run. The other
      // variables are captured by reference and outlive the threads, which are joined below.
      threads.emplace_back([&, t] {
        // The archive is shared, but error object, sink and buffer belong to one thread each.
        filpac_error* error = filpac_error_new();
        Sink sink;
        // The sizes run from 8191 to 8198, so the threads cut the same entry at different places.
        std::vector<char> buffer(8191 + t);
        // Each thread starts at another entry, so that they overlap.
        for (std::size_t k = 0; k < items.size(); ++k) {
          // With 44 entries thread 1 starts at 5 and thread 7 at 35. The remainder wraps the index
          // around, so each thread still visits each entry once.
          const auto i = static_cast<std::uint32_t>((k + 5 * t) % items.size());
          const std::string& want = items[i].data;
          std::string got;
          for (std::int64_t n; (n = filpac_read(archive, i, got.size(), buffer.data(),
                                                buffer.size(), error)) > 0;) {
            got.append(buffer.data(), static_cast<std::size_t>(n));
          }
          if (got != want) {
            ++wrong;
          }
          if (filpac_locate(archive, items[i].name.data(), items[i].name.size(), error) !=
              lastIndexOf(items, items[i].name)) {
            ++wrong;
          }
          // The copy has to write at the descriptor's current position and leave it moved by the
          // entry's size. Measuring the difference also covers EMPTY, where it must be 0.
          const off_t before = ::lseek(sink.fd(), 0, SEEK_CUR);
          if (filpac_copy_to_fd(archive, i, sink.fd(), error) != 0 ||
              ::lseek(sink.fd(), 0, SEEK_CUR) - before != static_cast<off_t>(want.size())) {
            ++wrong;
          }
        }
        std::string all;
        // The expected text is put together in the order this thread copied the entries, which is
        // why the index formula must match the one above.
        for (std::size_t k = 0; k < items.size(); ++k) {
          all += items[(k + 5 * t) % items.size()].data;
        }
        // The position check counts bytes only; this one compares their content and so notices
        // data that ended up in another thread's copy.
        if (sink.text() != all) {
          ++wrong;
        }
        filpac_error_free(error);
      });
    }
    // Joining here keeps `opened`, `wrong` and the other captured variables alive for as long as a
    // thread uses them.
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(wrong.load(), 0u);
  }
}

} // namespace
