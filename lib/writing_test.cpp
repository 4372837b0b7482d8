// Tests of the C and C++ interfaces: writing. Every archive written is read
// back through the library and compared entry by entry.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;

// The error object of one test, freed at its end.
class ErrorSlot {
public:
  ErrorSlot() : error_(filpac_error_new()) {}
  ~ErrorSlot() { filpac_error_free(error_); }
  // A copy would free the same error object a second time.
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  filpac_error* get() const noexcept { return error_; }
  filpac_code code() const noexcept { return filpac_error_code(error_); }
  // Copied into a string, because a later call with the same error object can change its text.
  std::string message() const { return filpac_error_message(error_); }

private:
  filpac_error* error_;
};

// A writer freed at the end of the test.
class WriterSlot {
public:
  // Errors are not asked for here; a test that wants to know checks get() for null.
  WriterSlot() : writer_(filpac_writer_new(nullptr)) {}
  ~WriterSlot() { filpac_writer_free(writer_); }
  WriterSlot(const WriterSlot&) = delete;
  WriterSlot& operator=(const WriterSlot&) = delete;
  filpac_writer* get() const noexcept { return writer_; }

private:
  filpac_writer* writer_;
};

// Bytes that differ from offset to offset, so that a misplaced range shows.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same bytes on any platform
  // with a 32-bit unsigned int. Different seeds keep the entries of one test distinct.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a short period:
    // the lowest byte would recur every 256 bytes and hide a range misplaced by that much.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A file of `size` bytes that holds no data blocks. False when the file
// system refuses the size.
bool makeSparse(const std::string& path, std::uint64_t size) {
  // resize_file needs a file that exists, so an empty one is made first and then extended without
  // writing data.
  writeFile(path, "");
  std::error_code error;
  // The overload with an error code does not throw, so a test can skip itself where the file
  // system refuses the size.
  std::filesystem::resize_file(path, size, error);
  return !error;
}

// The archive the writer makes, written to an unnamed file and read back.
std::string writtenBytes(filpac_writer* writer) {
  FILE* file = std::tmpfile();
  if (file == nullptr) {
    // ASSERT macros return without a value and cannot be used in a function that returns a string;
    // the failure is recorded and an empty string returned.
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  ErrorSlot error;
  EXPECT_EQ(filpac_writer_write_fd(writer, ::fileno(file), error.get()), 0) << error.message();
  std::string bytes = sorvel::test::readDescriptor(::fileno(file));
  // Closing the stream also removes the temporary file.
  std::fclose(file);
  return bytes;
}

// One entry as it should read back. Its place in the list is the index it must have in the
// archive.
struct Expected {
  std::string name;
  std::string data;
};

// Opens `bytes` with the library and compares every entry with `expected`.
void expectArchive(const std::string& bytes, const std::vector<Expected>& expected) {
  ErrorSlot error;
  filpac_archive* archive = filpac_open_memory(bytes.data(), bytes.size(), 0, error.get());
  // An ASSERT leaves just this function: the failure is recorded, and the calling test goes on.
  ASSERT_NE(archive, nullptr) << error.message();
  EXPECT_EQ(filpac_archive_length(archive), bytes.size());
  // Has to hold before the loop, which uses one index for both the archive and the expected list.
  ASSERT_EQ(filpac_entry_count(archive), expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    size_t length = 0;
    const char* name = filpac_entry_name(archive, i, &length);
    ASSERT_NE(name, nullptr);
    // The name is built from pointer and length, so a zero byte inside it would show as a
    // difference and not cut the comparison short.
    EXPECT_EQ(std::string(name, length), expected[i].name) << i;
    EXPECT_EQ(filpac_entry_name_valid(archive, i), 1) << expected[i].name;
    // Asserted before the read, so that the buffer below has the size of the entry and a full read
    // returns that number of bytes.
    ASSERT_EQ(filpac_entry_size(archive, i), expected[i].data.size()) << expected[i].name;
    std::string data(expected[i].data.size(), '\0');
    EXPECT_EQ(filpac_read(archive, i, 0, data.data(), data.size(), error.get()),
              static_cast<std::int64_t>(data.size()))
        << error.message();
    // EXPECT_TRUE instead of EXPECT_EQ, since a difference would otherwise print both values,
    // which here can be many megabytes.
    EXPECT_TRUE(data == expected[i].data) << expected[i].name << ": the data differs";
    // Finds the entry by name and must return its own index. This holds because the names within
    // one expected list are distinct.
    EXPECT_EQ(filpac_locate(archive, expected[i].name.data(), expected[i].name.size(), nullptr), i);
  }
  filpac_close(archive);
}

// Entries from memory, from paths (by their last component and by a name
// given), and from a descriptor whose offset the caller moved; small ones,
// ones large enough for the kernel copy, and the sizes that a 12- and a
// 13-byte name hold, written to a path and to a descriptor.
TEST(LibraryWritingTest, WhatIsWrittenReadsBackEntryByEntry) {
  TempDir dir;
  const std::string big = pattern(300'000, 1);
  const std::string medium = pattern(70'000, 2);
  const std::string viaFd = pattern(100'000, 3);
  writeFile(dir.file("big.bin"), big);
  writeFile(dir.file("orig.dat"), medium);
  writeFile(dir.file("fd.dat"), viaFd);
  // A 12-byte name holds sizes whose bits 16-23 are zero, a 13-byte name
  // those whose bits 16-23 are its last byte ('e', 0x65).
  ASSERT_TRUE(makeSparse(dir.file("twelve_bytes"), std::uint64_t{1} << 24));
  // 0x650000 + 3 is 6619139 bytes. Bits 16-23 are 0x65, the letter "e" that ends this name, so the
  // size fits; the 3 makes the low bits nonzero as well.
  ASSERT_TRUE(makeSparse(dir.file("thirteen_byte"), 0x650000 + 3));

  WriterSlot writer;
  ErrorSlot error;
  ASSERT_NE(writer.get(), nullptr);
  // A writer without entries already counts the 16-byte header.
  EXPECT_EQ(filpac_writer_size(writer.get()), 16u);
  ASSERT_EQ(filpac_writer_add_memory(writer.get(), "empty", nullptr, 0, error.get()), 0)
      << error.message();
  ASSERT_EQ(filpac_writer_add_memory(writer.get(), "small.txt", "hello", 5, error.get()), 0);
  // Without a name the entry takes the last component of the path, "big.bin"; the next call gives
  // a name of its own instead.
  ASSERT_EQ(filpac_writer_add_path(writer.get(), dir.file("big.bin").c_str(), nullptr, error.get()),
            0)
      << error.message();
  ASSERT_EQ(
      filpac_writer_add_path(writer.get(), dir.file("orig.dat").c_str(), "renamed", error.get()), 0)
      << error.message();
  const int fd = sorvel::test::openForTest(dir.file("fd.dat"), sorvel::test::OpenFor::kRead);
  ASSERT_GE(fd, 0);
  // Moves the offset away from the start. If the library read from the current position, the first
  // 1234 bytes would be missing; if it moved the offset, the check at the end would show it.
  ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
  ASSERT_EQ(filpac_writer_add_fd(writer.get(), fd, "viafd", error.get()), 0) << error.message();
  ASSERT_EQ(
      filpac_writer_add_path(writer.get(), dir.file("twelve_bytes").c_str(), nullptr, error.get()),
      0)
      << error.message();
  ASSERT_EQ(
      filpac_writer_add_path(writer.get(), dir.file("thirteen_byte").c_str(), nullptr, error.get()),
      0)
      << error.message();
  const std::string large = pattern(3 << 20, 4); // more than the copier's buffer
  ASSERT_EQ(
      filpac_writer_add_memory(writer.get(), "large", large.data(), large.size(), error.get()), 0);

  const std::vector<Expected> expected = {
      {"empty", ""},
      {"small.txt", "hello"},
      {"big.bin", big},
      {"renamed", medium},
      {"viafd", viaFd},
      {"twelve_bytes", std::string(std::size_t{1} << 24, '\0')},
      {"thirteen_byte", std::string(0x650000 + 3, '\0')},
      {"large", large},
  };
  // The header and 32 bytes for each of the eight entries make 272; with 27012088 bytes of data
  // the archive comes to 27012360. The data follow one another without padding, or this sum would
  // not match.
  std::uint64_t total = 16 + 32 * expected.size();
  for (const Expected& entry : expected) {
    total += entry.data.size();
  }
  EXPECT_EQ(filpac_writer_count(writer.get()), expected.size());
  EXPECT_EQ(filpac_writer_size(writer.get()), total);

  ASSERT_EQ(filpac_writer_write_path(writer.get(), dir.file("out.pac").c_str(), 0, error.get()), 0)
      << error.message();
  const std::string written = readFile(dir.file("out.pac"));
  EXPECT_EQ(written.size(), total);
  expectArchive(written, expected);
  // The caller's descriptor keeps its offset: the entry was read by position.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1234);
  ::close(fd);

  // Once more, to a descriptor: the same bytes.
  EXPECT_TRUE(writtenBytes(writer.get()) == written);

  // And the archive opens from its path too.
  ErrorSlot openError;
  // The archive is opened a third way here, after memory and descriptor; just the count is
  // compared, since the bytes were checked above.
  filpac_archive* archive = filpac_open_path(dir.file("out.pac").c_str(), 0, openError.get());
  ASSERT_NE(archive, nullptr) << openError.message();
  EXPECT_EQ(filpac_entry_count(archive), expected.size());
  filpac_close(archive);
}

TEST(LibraryWritingTest, TheCppWriterRoundTripsAndThrowsItsRefusals) {
  TempDir dir;
  writeFile(dir.file("a.txt"), "alpha");
  filpac::Writer writer;
  writer.addPath(dir.file("a.txt"));
  const std::string bravo = "bravo";
  writer.addMemory("b.txt", std::as_bytes(std::span(bravo)));
  try {
    // The empty span would be a valid entry by itself; what is refused is the name, which the file
    // added by path already has.
    writer.addMemory("a.txt", {});
    ADD_FAILURE() << "a second a.txt was taken";
  } catch (const filpac::Error& failure) {
    EXPECT_EQ(failure.code(), FILPAC_E_EXISTS);
    // The two entries have different subjects, the name given here and the path of the file, so
    // the message names the earlier one. With equal subjects it would say "is given more than
    // once".
    EXPECT_EQ(std::string(failure.what()),
              "a.txt: its name is also the name of " + dir.file("a.txt"));
  }
  EXPECT_EQ(writer.count(), 2u);
  writer.writePath(dir.file("out.pac"));
  const filpac::Archive archive = filpac::Archive::open(dir.file("out.pac"));
  ASSERT_EQ(archive.size(), 2u);
  const std::vector<std::byte> a = archive.read(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), a.size()), "alpha");
  const std::vector<std::byte> b = archive.read(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "bravo");
  // The writer can be written again, but out.pac exists now, so the default of replacing nothing
  // makes this fail. The next line allows it.
  EXPECT_THROW(writer.writePath(dir.file("out.pac")), filpac::Error);
  writer.writePath(dir.file("out.pac"), true);
}

// Every entry refused, with its code and its message (those of filpac
// create, the subject being the name given); a refused entry leaves the
// writer as it was.
TEST(LibraryWritingTest, RefusesWhatReadersWouldRefuseAndStaysAsItWas) {
  // One entry to refuse. The size tells how many bytes of the shared buffer are passed, so it must
  // not exceed the 65536 that buffer holds.
  struct Case {
    std::string name;
    std::size_t size;
    filpac_code code;
    std::string message;
  };
  // 65536 is 0x10000, so bits 16-23 are 0x01 where a name of 12 bytes needs zero: that byte of the
  // size would be read as a 13th character of the name.
  const std::string layout12 =
      ": a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, or "
      "that plus a multiple of 16777216), or readers see a 13th name byte; this file has 65536 "
      "bytes (bits 16-23: 0x01); a name of 11 bytes or fewer holds any size";
  // The name ends in "e", 0x65, which is 101: the smallest size with those bits is 101 * 65536 =
  // 6619136. A size of 0 has 0x00 there.
  const std::string layout13 =
      ": a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, 0x65 (6619136 "
      "to 6684671 bytes, or that plus a multiple of 16777216); this file has 0 bytes (bits 16-23: "
      "0x00); a name of 11 bytes or fewer holds any size";
  // Messages show the name quoted, with unprintable bytes as octal escapes: 0xFF becomes \377 and
  // 0x1b becomes \033, and a backslash is doubled. The empty name leaves nothing in front of the
  // colon.
  const std::vector<Case> cases = {
      {"", 1, FILPAC_E_BAD_NAME, ": its name is empty, \".\" or \"..\", which readers refuse"},
      {".", 1, FILPAC_E_BAD_NAME, ".: its name is empty, \".\" or \"..\", which readers refuse"},
      {"..", 1, FILPAC_E_BAD_NAME, "..: its name is empty, \".\" or \"..\", which readers refuse"},
      {"a/b", 1, FILPAC_E_BAD_NAME, "a/b: its name holds \"/\", which readers refuse"},
      {"a\\b", 1, FILPAC_E_BAD_NAME,
       "a\\\\b: its name holds \"\\\" or \":\", which readers refuse"},
      {"c:d", 1, FILPAC_E_BAD_NAME, "c:d: its name holds \"\\\" or \":\", which readers refuse"},
      {"bad\xFF", 1, FILPAC_E_BAD_NAME,
       "bad\\377: its name is not valid UTF-8, which readers refuse"},
      {"bell\a", 1, FILPAC_E_BAD_NAME, "bell\\a: its name holds a control character"},
      {"esc\x1b", 1, FILPAC_E_BAD_NAME, "esc\\033: its name holds a control character"},
      {"fourteen_bytes", 1, FILPAC_E_BAD_NAME,
       "fourteen_bytes: its name is 14 bytes long; a name holds at most 13"},
      {"twelve_bytes", 65536, FILPAC_E_LAYOUT, "twelve_bytes" + layout12},
      {"thirteen_byte", 0, FILPAC_E_LAYOUT, "thirteen_byte" + layout13},
      {"taken", 3, FILPAC_E_EXISTS, "taken: is given more than once"},
  };
  WriterSlot writer;
  ASSERT_EQ(filpac_writer_add_memory(writer.get(), "taken", "abc", 3, nullptr), 0);
  // The archive is taken before the refusals and once more after them; equal bytes show that no
  // refusal left a trace in the writer.
  const std::string before = writtenBytes(writer.get());
  const std::string data(65536, 'x');
  for (const Case& c : cases) {
    ErrorSlot error;
    EXPECT_EQ(
        filpac_writer_add_memory(writer.get(), c.name.c_str(), data.data(), c.size, error.get()),
        -1)
        << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(filpac_writer_count(writer.get()), 1u) << c.name;
    // The header, one record and the three bytes of "abc": 51, whatever was refused before.
    EXPECT_EQ(filpac_writer_size(writer.get()), 16u + 32 + 3) << c.name;
  }
  EXPECT_EQ(writtenBytes(writer.get()), before);
  expectArchive(before, {{"taken", "abc"}});
}

// The byte-12 rule on files: sizes 2^16 and 2^24 as sparse files, under a
// 12-byte name and under a 13-byte one; a file whose name another entry
// has; what is not a regular file, and a descriptor that cannot be read.
TEST(LibraryWritingTest, RefusesFilesAsCreateDoes) {
  TempDir dir;
  // The subdirectory allows a second file with the same last component, and so the same entry
  // name, but another size.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
  ASSERT_TRUE(makeSparse(dir.file("sub/twelve_bytes"), std::uint64_t{1} << 16));
  // 2^24 has zeros in bits 16-23, which a name of 12 bytes can hold. The 2^16 of its namesake in
  // sub has 0x01 there and is refused.
  ASSERT_TRUE(makeSparse(dir.file("twelve_bytes"), std::uint64_t{1} << 24));
  ASSERT_TRUE(makeSparse(dir.file("thirteen_byte"), std::uint64_t{1} << 16));
  // Neither size suits this name: 2^16 has 0x01 in bits 16-23 and 2^24 has 0x00, while the final
  // "e" asks for 0x65.
  ASSERT_TRUE(makeSparse(dir.file("sub/thirteen_byte"), std::uint64_t{1} << 24));
  writeFile(dir.file("dup"), "one");
  writeFile(dir.file("sub/dup"), "two");
  // Windows has no FIFOs: there the case is left out.
  const bool fifo = sorvel::test::makeFifo(dir.file("fifo")) == 0;
  ASSERT_TRUE(fifo || sorvel::test::kOnWindows);

  WriterSlot writer;
  ErrorSlot error;
  // dup and twelve_bytes are the two entries the writer keeps throughout; the cases below are
  // measured against them.
  ASSERT_EQ(filpac_writer_add_path(writer.get(), dir.file("dup").c_str(), nullptr, error.get()), 0);
  ASSERT_EQ(
      filpac_writer_add_path(writer.get(), dir.file("twelve_bytes").c_str(), nullptr, error.get()),
      0)
      << error.message();
  struct Case {
    std::string path;
    filpac_code code;
    std::string message;
  };
  // sub/twelve_bytes breaks two rules, since its name is taken as well. The layout is what gets
  // reported, so that rule is tested before duplicates; a change of that order would alter this
  // message.
  std::vector<Case> cases = {
      {dir.file("sub/twelve_bytes"), FILPAC_E_LAYOUT,
       dir.file("sub/twelve_bytes") +
           ": a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, or "
           "that plus a multiple of 16777216), or readers see a 13th name byte; this file has "
           "65536 bytes (bits 16-23: 0x01); a name of 11 bytes or fewer holds any size"},
      {dir.file("thirteen_byte"), FILPAC_E_LAYOUT,
       dir.file("thirteen_byte") +
           ": a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, 0x65 "
           "(6619136 to 6684671 bytes, or that plus a multiple of 16777216); this file has 65536 "
           "bytes (bits 16-23: 0x01); a name of 11 bytes or fewer holds any size"},
      {dir.file("sub/thirteen_byte"), FILPAC_E_LAYOUT,
       dir.file("sub/thirteen_byte") +
           ": a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, 0x65 "
           "(6619136 to 6684671 bytes, or that plus a multiple of 16777216); this file has "
           "16777216 bytes (bits 16-23: 0x00); a name of 11 bytes or fewer holds any size"},
      {dir.file("sub/dup"), FILPAC_E_EXISTS,
       dir.file("sub/dup") + ": its name is also the name of " + dir.file("dup")},
      {dir.file("dup"), FILPAC_E_EXISTS, dir.file("dup") + ": is given more than once"},
      {dir.file("missing"), FILPAC_E_SYSTEM, dir.file("missing") + ": No such file or directory"},
      {dir.file("sub"), FILPAC_E_INVALID, dir.file("sub") + ": not a regular file"},
  };
  // Opening a FIFO for reading normally waits until somebody writes to it. The call must refuse
  // the FIFO without waiting, or the test would hang here.
  if (fifo) {
    cases.push_back(
        {dir.file("fifo"), FILPAC_E_INVALID, dir.file("fifo") + ": not a regular file"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(filpac_writer_add_path(writer.get(), c.path.c_str(), nullptr, error.get()), -1)
        << c.path;
    EXPECT_EQ(error.code(), c.code) << c.path;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(filpac_writer_count(writer.get()), 2u);
  }
  // The last case has no system error behind it. An earlier one had, with the same error object,
  // so its number must not have been left over.
  EXPECT_EQ(filpac_error_system(error.get()), 0);

  int pipeFds[2];
  ASSERT_EQ(sorvel::test::makePipe(pipeFds), 0);
  // The read end of a pipe is open for reading but has no size and no positions, so it is refused
  // for its kind.
  EXPECT_EQ(filpac_writer_add_fd(writer.get(), pipeFds[0], "pipe", error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  EXPECT_EQ(error.message(), "pipe: not a regular file");
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  const int writeOnly = sorvel::test::openForTest(dir.file("dup"), sorvel::test::OpenFor::kWrite);
  ASSERT_GE(writeOnly, 0);
  // Here the file is regular and just the access mode is wrong. The refusal comes at the add, not
  // at the first read during a write.
  EXPECT_EQ(filpac_writer_add_fd(writer.get(), writeOnly, "wo", error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  EXPECT_EQ(error.message(), "wo: not open for reading");
  ::close(writeOnly);
  EXPECT_EQ(filpac_writer_add_fd(writer.get(), -1, "none", error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  EXPECT_EQ(filpac_writer_add_memory(nullptr, "x", "", 0, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  // Null data with a size of 1 are a misuse, unlike the null data with size 0 that make an empty
  // entry.
  EXPECT_EQ(filpac_writer_add_memory(writer.get(), "x", nullptr, 1, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  // The 2 sets a flag bit that the function does not know. The arguments are checked before the
  // target, so no file "o" is made.
  EXPECT_EQ(filpac_writer_write_path(writer.get(), dir.file("o").c_str(), 2, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_INVALID);
  EXPECT_EQ(filpac_writer_count(writer.get()), 2u);

  expectArchive(writtenBytes(writer.get()),
                {{"dup", "one"}, {"twelve_bytes", std::string(std::size_t{1} << 24, '\0')}});
}

TEST(LibraryWritingTest, TakesAtMost65535Entries) {
  WriterSlot writer;
  char name[16];
  for (unsigned i = 0; i < 65535; ++i) {
    // Zero padding gives six-byte names from e00000 to e65534, distinct and short enough to hold
    // any size.
    std::snprintf(name, sizeof name, "e%05u", i);
    ASSERT_EQ(filpac_writer_add_memory(writer.get(), name, "", 0, nullptr), 0) << name;
  }
  ErrorSlot error;
  // This would be entry 65536. Its name and its size are fine, so the count is the reason left for
  // refusing it.
  EXPECT_EQ(filpac_writer_add_memory(writer.get(), "one_more", "", 0, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_LAYOUT);
  EXPECT_EQ(error.message(), "one_more: 65536 files; an archive holds at most 65535");
  EXPECT_EQ(filpac_writer_count(writer.get()), 65535u);

  const std::string bytes = writtenBytes(writer.get());
  // 16 + 2097120 = 2097136 bytes: empty entries take a record each and nothing else.
  ASSERT_EQ(bytes.size(), 16u + 32u * 65535);
  filpac_archive* archive = filpac_open_memory(bytes.data(), bytes.size(), 0, nullptr);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(filpac_entry_count(archive), 65535u);
  // The last and the first entry, to show that the index reaches both ends of a full directory.
  EXPECT_EQ(filpac_locate(archive, "e65534", 6, nullptr), 65534);
  EXPECT_EQ(filpac_locate(archive, "e00000", 6, nullptr), 0);
  filpac_close(archive);
}

// An archive of exactly 4 GiB - 1 bytes is taken, one byte more is not; the
// data are sparse files, on a memory file system where there is one.
TEST(LibraryWritingTest, KeepsTheArchiveBelow4GiB) {
  // Goes to the memory file system where there is one; TempDir removes the files at the end.
  TempDir dir(sorvel::test::memoryScratchBase());
  // What the header and a single record leave of 4294967295 bytes: 4294967247. Both names have
  // four bytes, so the layout rule does not restrict the size.
  const std::uint64_t room = 0xFFFF'FFFFull - 16 - 32;
  if (!makeSparse(dir.file("fits"), room) || !makeSparse(dir.file("over"), room + 1)) {
    // Skipped and not failed, since the limit of the file system says nothing about the library.
    GTEST_SKIP() << "the file system in " << dir.path() << " takes no sparse file of 4 GiB";
  }
  ErrorSlot error;
  {
    WriterSlot writer;
    EXPECT_EQ(filpac_writer_add_path(writer.get(), dir.file("over").c_str(), nullptr, error.get()),
              -1);
    EXPECT_EQ(error.code(), FILPAC_E_LAYOUT);
    // 16 + 32 + 4294967248 = 4294967296, one byte past the limit. The sum needs 64 bits; in 32
    // bits it would wrap to 0 and pass.
    EXPECT_EQ(error.message(), dir.file("over") +
                                   ": the archive would be 4294967296 bytes; it must stay below "
                                   "4 GiB (at most 4294967295 bytes)");
    EXPECT_EQ(filpac_writer_count(writer.get()), 0u);
  }
  WriterSlot writer;
  ASSERT_EQ(filpac_writer_add_path(writer.get(), dir.file("fits").c_str(), nullptr, error.get()), 0)
      << error.message();
  // The largest archive possible, so the size is accepted with equality and not just below the
  // limit.
  EXPECT_EQ(filpac_writer_size(writer.get()), 0xFFFF'FFFFull);
  // Even an empty entry takes a record of 32 bytes.
  EXPECT_EQ(filpac_writer_add_memory(writer.get(), "empty", "", 0, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_LAYOUT);
  // 4294967295 + 32 = 4294967327: the record alone breaks the limit, although the entry has no
  // data.
  EXPECT_EQ(error.message(), "empty: the archive would be 4294967327 bytes; it must stay below "
                             "4 GiB (at most 4294967295 bytes)");
  EXPECT_EQ(filpac_writer_size(writer.get()), 0xFFFF'FFFFull);
}

// Writing to a path replaces nothing without FILPAC_WRITE_REPLACE, leaves
// what stood there as it was when it fails, and with the flag puts a new
// file in place: a hard link to the old one keeps the old content.
TEST(LibraryWritingTest, WritesToAPathAtomically) {
  TempDir dir;
  const std::string out = dir.file("out.pac");
  writeFile(out, "old content");
  // A second name for the same file. Writing into the old file in place would change what this
  // name shows, while putting a new file at the path leaves it alone.
  std::filesystem::create_hard_link(out, dir.file("link"));
  writeFile(dir.file("data"), "data");
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("adir")));

  WriterSlot writer;
  ErrorSlot error;
  ASSERT_EQ(filpac_writer_add_path(writer.get(), dir.file("data").c_str(), nullptr, error.get()),
            0);
  // Taken once the scene is complete, so that a temporary left behind by a write would show as an
  // extra name.
  const std::vector<std::string> listing = dir.list();

  struct Case {
    std::string path;
    unsigned flags;
    filpac_code code;
    int system;
    std::string message;
  };
  // Three obstacles: an existing file without the flag, a directory that even the flag does not
  // replace, and a parent that is missing. The first two share a code and differ in their system
  // error.
  const std::vector<Case> cases = {
      {out, 0, FILPAC_E_EXISTS, EEXIST, out + ": exists, not replaced (use FILPAC_WRITE_REPLACE)"},
      {dir.file("adir"), FILPAC_WRITE_REPLACE, FILPAC_E_EXISTS, EISDIR,
       dir.file("adir") + ": is a directory"},
      {dir.file("missing/out.pac"), 0, FILPAC_E_SYSTEM, ENOENT,
       dir.file("missing/out.pac") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filpac_writer_write_path(writer.get(), c.path.c_str(), c.flags, error.get()), -1);
    EXPECT_EQ(error.code(), c.code) << c.path;
    EXPECT_EQ(filpac_error_system(error.get()), c.system) << c.path;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(readFile(out), "old content");
    // The content and the list of names are compared after each case, since a later one could
    // otherwise hide what an earlier one left.
    EXPECT_EQ(dir.list(), listing);
  }

  // A failure while writing (the input grew) leaves the old file too.
  writeFile(dir.file("data"), "data grown");
  // The writer stamped the file at 4 bytes and it has 10 now. The target itself is acceptable
  // here, so the failure comes during the copy, after the target was opened.
  EXPECT_EQ(filpac_writer_write_path(writer.get(), out.c_str(), FILPAC_WRITE_REPLACE, error.get()),
            -1);
  EXPECT_EQ(error.code(), FILPAC_E_CHANGED);
  EXPECT_EQ(readFile(out), "old content");
  EXPECT_EQ(dir.list(), listing);

  // The first writer keeps the stamp of the old content and would fail again, so the grown file
  // needs a new one.
  WriterSlot fresh;
  ASSERT_EQ(filpac_writer_add_path(fresh.get(), dir.file("data").c_str(), nullptr, error.get()), 0);
  ASSERT_EQ(filpac_writer_write_path(fresh.get(), out.c_str(), FILPAC_WRITE_REPLACE, error.get()),
            0)
      << error.message();
  expectArchive(readFile(out), {{"data", "data grown"}});
  // The link still holds the old file, which proves that the path was given a new one.
  EXPECT_EQ(readFile(dir.file("link")), "old content");
  EXPECT_EQ(dir.list(), listing);
}

TEST(LibraryWritingTest, WritesToAPipe) {
  TempDir dir;
  const std::string big = pattern(500'000, 7);
  writeFile(dir.file("big"), big);
  const std::string large = pattern(2 << 20, 8);
  WriterSlot writer;
  ErrorSlot error;
  ASSERT_EQ(filpac_writer_add_path(writer.get(), dir.file("big").c_str(), nullptr, error.get()), 0);
  ASSERT_EQ(filpac_writer_add_memory(writer.get(), "small", "s", 1, error.get()), 0);
  ASSERT_EQ(
      filpac_writer_add_memory(writer.get(), "large", large.data(), large.size(), error.get()), 0);
  int pipeFds[2];
  ASSERT_EQ(sorvel::test::makePipe(pipeFds), 0);
  std::string received;
  // A pipe holds a limited amount, far less than these 2.5 million bytes, so the write would block
  // for ever unless another thread drains it meanwhile.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t got;
    // read returns 0 once no write end is open any more, which ends the loop; it can also return
    // fewer bytes than asked, so just the part received is appended.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // Kept and not asserted here: returning from the test with the thread still running would end
  // the whole program.
  const int status = filpac_writer_write_fd(writer.get(), pipeFds[1], error.get());
  ::close(pipeFds[1]);
  // The write end must be closed before this, or the reader would go on waiting for data and the
  // join would not return.
  reader.join();
  ::close(pipeFds[0]);
  ASSERT_EQ(status, 0) << error.message();
  // 16 + 3 * 32 + 500000 + 1 + 2097152 = 2597265 bytes, sent without the possibility of seeking
  // back to fill in a header.
  EXPECT_EQ(received.size(), filpac_writer_size(writer.get()));
  expectArchive(received, {{"big", big}, {"small", "s"}, {"large", large}});
}

// A pipe whose reader is gone, with SIGPIPE ignored as a server ignores it:
// the write fails with the system's error, named after the descriptor.
TEST(LibraryWritingTest, APipeWithoutReaderFailsTheWrite) {
  // Ignores the signal until the end of the test; its default action would end the program before
  // the write could return an error.
  const sorvel::test::BrokenPipeIgnored ignored;
  int pipeFds[2];
  ASSERT_EQ(sorvel::test::makePipe(pipeFds), 0);
  ::close(pipeFds[0]);
  WriterSlot writer;
  ErrorSlot error;
  const std::string data = pattern(200'000, 5);
  ASSERT_EQ(filpac_writer_add_memory(writer.get(), "data", data.data(), data.size(), error.get()),
            0);
  // The add has succeeded, and the descriptor is a valid one, so the failure comes from the write
  // itself and not from the argument checks.
  EXPECT_EQ(filpac_writer_write_fd(writer.get(), pipeFds[1], error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_SYSTEM);
  EXPECT_EQ(filpac_error_system(error.get()), EPIPE);
  EXPECT_EQ(error.message(),
            "descriptor " + std::to_string(pipeFds[1]) + ": cannot write: Broken pipe");
  ::close(pipeFds[1]);
}

// A source that changes between its add and the write fails the write with
// FILPAC_E_CHANGED, and nothing is published at the path.
TEST(LibraryWritingTest, ASourceChangedAfterItsAddFailsTheWrite) {
  // One way for a source to change. The function gets the path in both modes, so a file added by
  // descriptor is altered behind the descriptor's back.
  struct Case {
    const char* what;
    bool viaFd;
    std::size_t size;
    void (*change)(const std::string& path);
  };
  // Together these cover the size, the identity of the file and its times. The large sizes have a
  // change in a file that takes more than a small read.
  const std::vector<Case> cases = {
      {"grown", false, 10, [](const std::string& path) { writeFile(path, std::string(11, 'g')); }},
      {"shrunk", false, 200'000,
       [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
      {"replaced", false, 10,
       [](const std::string& path) {
         // The new file has the same 10 bytes in length, so the size does not give it away; the
         // rename puts a different file at the path.
         writeFile(path + ".new", std::string(10, 'r'));
         std::filesystem::rename(path + ".new", path);
       }},
      {"removed", false, 10,
       [](const std::string& path) { ASSERT_TRUE(std::filesystem::remove(path)); }},
      {"grown, by descriptor", true, 200'000,
       [](const std::string& path) {
         // Appending keeps the 200000 bytes already stamped and adds one, so what was promised is
         // still there and the write must fail all the same.
         const int fd = sorvel::test::openForTest(path, sorvel::test::OpenFor::kAppend);
         ASSERT_GE(fd, 0);
         sorvel::test::writeDescriptor(fd, "+");
         ::close(fd);
       }},
      // Same size, other data: only its times tell (set apart here, as a
      // rewrite within one tick of the clock would not move them).
      {"rewritten in place, by descriptor", true, 10,
       [](const std::string& path) {
         writeFile(path, std::string(10, 'w'));
         const auto modified = std::filesystem::last_write_time(path);
         // Ten years back is far beyond the resolution of a file system's clock, so the stamp
         // differs for certain.
         std::filesystem::last_write_time(path, modified - std::chrono::hours(24 * 365 * 10));
       }},
      {"shrunk, by descriptor", true, 10,
       [](const std::string& path) { std::filesystem::resize_file(path, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string source = dir.file("source");
    writeFile(source, pattern(c.size, 9));
    WriterSlot writer;
    ErrorSlot error;
    // A sound entry ahead of the source, so that the archive has something to write before the
    // failure.
    ASSERT_EQ(filpac_writer_add_memory(writer.get(), "first", "1", 1, error.get()), 0);
    int fd = -1;
    if (c.viaFd) {
      fd = sorvel::test::openForTest(source, sorvel::test::OpenFor::kRead);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(filpac_writer_add_fd(writer.get(), fd, "source", error.get()), 0);
    } else {
      ASSERT_EQ(filpac_writer_add_path(writer.get(), source.c_str(), nullptr, error.get()), 0);
    }
    c.change(source);
    // Taken after the change, since removing the source alters the list as well; what is compared
    // is the effect of the write alone.
    const std::vector<std::string> listing = dir.list();
    EXPECT_EQ(filpac_writer_write_path(writer.get(), dir.file("out.pac").c_str(), 0, error.get()),
              -1);
    const bool removed = std::string(c.what) == "removed";
    // A removed file fails when it is opened again, which is an error of the system. In the other
    // cases there is a file to open, and it is the comparison with the stamp that fails.
    EXPECT_EQ(error.code(), removed ? FILPAC_E_SYSTEM : FILPAC_E_CHANGED);
    // The subject follows the way of adding: the path for a file added by path, and the entry name
    // for one added by descriptor.
    EXPECT_EQ(error.message(), removed   ? source + ": cannot open: No such file or directory"
                               : c.viaFd ? std::string("source: changed while it was read")
                                         : source + ": changed while it was read");
    EXPECT_EQ(dir.list(), listing);
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

// Killed at any moment of a write, the process leaves nothing at the path
// but the complete archive, and no temporary: the archive is written into an
// unnamed file that takes its name only when complete.
TEST(LibraryWritingTest, AKilledWriteLeavesNothingBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "a child that is this program forked is a Linux facility";
#else
  TempDir dir(sorvel::test::memoryScratchBase());
  // Tries whether this directory supports unnamed files at all, as not every file system does. The
  // probe leaves no name behind, so the list taken below is not affected.
  const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) {
    GTEST_SKIP() << dir.path() << " has no unnamed files (O_TMPFILE), where a killed write "
                 << "leaves its named temporary";
  }
  ::close(probe);
  // One GiB of holes costs no disk space for the source but gives the write enough work that a
  // kill can land in the middle.
  ASSERT_TRUE(makeSparse(dir.file("source"), std::uint64_t{1} << 30));
  const std::vector<std::string> before = dir.list();
  // From a kill right at the start to one well into the write. A fast machine may finish first,
  // which the end of the loop accepts.
  for (int delayMs : {0, 5, 50}) {
    // Lets the child say that its setup is done, so that the delay is measured from the start of
    // the write and not from the fork.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, which skips destructors: otherwise its copy of
    // dir would delete the directory while the parent still uses it.
    if (child == 0) {
      filpac_writer* writer = filpac_writer_new(nullptr);
      // When the setup fails the child exits without sending its byte. The parent has closed its
      // own write end, so its read returns 0 and the test fails instead of hanging.
      if (writer == nullptr ||
          filpac_writer_add_path(writer, (dir.file("source")).c_str(), nullptr, nullptr) != 0) {
        ::_exit(2);
      }
      (void)!::write(ready[1], "r", 1);
      const int status = filpac_writer_write_path(writer, dir.file("out.pac").c_str(), 0, nullptr);
      ::_exit(status == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    // The child stays a zombie until it is collected here, so its process number could not have
    // passed to another process before the kill.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::vector<std::string> after = dir.list();
    // The child was faster than the kill. Then it must have succeeded, and the archive must have
    // its full length of 16 + 32 + 1073741824 = 1073741872 bytes.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      struct stat written {};
      ASSERT_EQ(::stat(dir.file("out.pac").c_str(), &written), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(written.st_size), 16 + 32 + (std::uint64_t{1} << 30));
      // Clears the path for the next delay: the child writes without FILPAC_WRITE_REPLACE and
      // would be refused by a leftover archive.
      ASSERT_EQ(::unlink(dir.file("out.pac").c_str()), 0);
    } else {
      // Comparing whole lists catches a temporary of whatever name, as well as a partial out.pac.
      EXPECT_EQ(after, before) << "after a kill at " << delayMs << " ms";
    }
  }
#endif
}

} // namespace
