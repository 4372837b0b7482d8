// The seam's reading side, on both platforms: what a file is, reading it by
// offset and as a stream, names beyond ASCII, and the archive image on it.
#include "system/file_access.h"

#include "archive/archive_image.h"
#include "common/byte_view.h"
#include "common/errors.h"
#include "system/unique_fd.h"
#include "testing/archive_writer.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own, removed with everything in it.
class Scratch {
public:
  Scratch() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("sorvel-seam-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The UTF-8 path of `name` (UTF-8) inside it, the file holding `bytes`.
  std::string file(const std::string& name, const std::string& bytes) const {
    const fs::path at = path_ / fs::path(std::u8string(name.begin(), name.end()));
    std::ofstream(at, std::ios::binary) << bytes;
    return utf8(at);
  }
  std::string path() const { return utf8(path_); }

private:
  static std::string utf8(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  }
  fs::path path_;
};

UniqueFd opened(const std::string& path) {
  UniqueFd fd;
  EXPECT_EQ(openForReading(path, fd), 0) << path;
  return fd;
}

TEST(FileAccessTest, WhatAFileIsAndItsBytesByOffset) {
  Scratch scratch;
  const std::string bytes = "0123456789abcdef";
  // A name beyond ASCII reaches the system as the same characters (on
  // Windows through the wide API).
  for (const std::string name :
       {"plain", "caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x93\xa6"}) {
    const std::string path = scratch.file(name, bytes);
    const UniqueFd fd = opened(path);
    ASSERT_TRUE(fd.valid()) << name;
    FileStatus status;
    ASSERT_EQ(fileStatus(fd.get(), status), 0);
    EXPECT_EQ(status.kind, FileStatus::Kind::kRegular);
    EXPECT_EQ(status.size, bytes.size());

    struct Range {
      std::int64_t offset;
      std::size_t size;
      std::string expected; // a read past the end stops at it
    };
    const Range ranges[] = {
        {0, 16, bytes}, {3, 4, "3456"}, {12, 10, "cdef"}, {16, 4, ""}, {100, 1, ""}};
    for (const Range& r : ranges) {
      std::string got(r.size, '\0');
      std::size_t received = 99;
      ASSERT_EQ(readAllAt(fd.get(), got.data(), r.size, r.offset, received), 0) << r.offset;
      got.resize(received);
      EXPECT_EQ(got, r.expected) << name << " at " << r.offset;
    }
  }
}

// Windows limits a path to 260 characters unless it is given with the
// \\?\ prefix; the seam adds it, for an absolute path and for a relative
// one that the working directory makes that long.
TEST(FileAccessTest, PathsBeyondTheClassicLimit) {
  Scratch scratch;
  std::string directory = scratch.path();
  while (directory.size() < 250) {
    directory += "/" + std::string(40, 'd');
  }
  fs::create_directories(fs::path(std::u8string(directory.begin(), directory.end())));
  const std::string name = "LONG-NAME.PAC"; // 13 bytes, as long as an entry's name
  std::ofstream(fs::path(std::u8string(directory.begin(), directory.end())) / name,
                std::ios::binary)
      << "bytes";
  const std::string absolute = directory + "/" + name;
  ASSERT_GE(absolute.size(), 260u);
  const fs::path previous = fs::current_path();
  fs::current_path(fs::path(std::u8string(directory.begin(), directory.end())));
  for (const std::string& path : {absolute, name}) {
    UniqueFd fd;
    EXPECT_EQ(openForReading(path, fd), 0) << path;
    FileStatus status;
    EXPECT_EQ(fd.valid() ? fileStatus(fd.get(), status) : -1, 0);
    EXPECT_EQ(status.size, 5u);
  }
  fs::current_path(previous);
}

TEST(FileAccessTest, WhereFilesAreHeldInMemory) {
#ifdef _WIN32
  EXPECT_FALSE(onMemoryFileSystem(Scratch().path().c_str())) << "Windows has no such file system";
#else
  if (!fs::is_directory("/dev/shm")) {
    GTEST_SKIP() << "no /dev/shm here to compare with";
  }
  EXPECT_TRUE(onMemoryFileSystem("/dev/shm"));
  EXPECT_FALSE(onMemoryFileSystem("/proc")) << "proc is no tmpfs";
  EXPECT_FALSE(onMemoryFileSystem("/nonexistent-path")) << "cannot be told";
#endif
}

TEST(FileAccessTest, OneFileHasOneIdentity) {
  Scratch scratch;
  const std::string first = scratch.file("first", "x");
  const std::string second = scratch.file("second", "x");
  FileStatus a, b, c;
  const UniqueFd fa = opened(first), fb = opened(first), fc = opened(second);
  ASSERT_EQ(fileStatus(fa.get(), a), 0);
  ASSERT_EQ(fileStatus(fb.get(), b), 0);
  ASSERT_EQ(fileStatus(fc.get(), c), 0);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_NE(a.identity, c.identity);
}

TEST(FileAccessTest, RefusalsCarryTheirCode) {
  Scratch scratch;
  UniqueFd fd;
  EXPECT_EQ(openForReading(scratch.path() + "/missing", fd), ENOENT);
  EXPECT_FALSE(fd.valid());
  // A directory opens, and says what it is; the archive image refuses it.
  fd = opened(scratch.path());
  FileStatus status;
  ASSERT_EQ(fileStatus(fd.get(), status), 0);
  EXPECT_EQ(status.kind, FileStatus::Kind::kDirectory);
  try {
    (void)readWholeFile(scratch.path());
    ADD_FAILURE() << "a directory was read as an archive";
  } catch (const FileException& failure) {
    EXPECT_EQ(failure.errorCode(), EISDIR);
  }
}

TEST(FileAccessTest, AStreamIsReadUntilItsWriterCloses) {
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(ends), 0);
#endif
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  FileStatus status;
  ASSERT_EQ(fileStatus(reader.get(), status), 0);
  EXPECT_EQ(status.kind, FileStatus::Kind::kStream);
  ASSERT_EQ(writeAll(writer.get(), "abc", 3), 0);
  ASSERT_EQ(writer.close(), 0);
  char buffer[8];
  std::size_t received = 0;
  ASSERT_EQ(readSome(reader.get(), buffer, sizeof buffer, received), 0);
  EXPECT_EQ(std::string(buffer, received), "abc");
  ASSERT_EQ(readSome(reader.get(), buffer, sizeof buffer, received), 0);
  EXPECT_EQ(received, 0u) << "the end of the stream";
}

// The image holds a small archive whole, and of a large one (here: above
// 16 bytes) its header and directory, reading the rest by offset.
TEST(FileAccessTest, ArchiveImageWholeAndByOffset) {
  Scratch scratch;
  const std::string archive =
      test::ArchiveWriter().add("one", "first data").add("two", "second").build();
  const std::string path = scratch.file("a.pac", archive);
  for (const std::uint32_t wholeUpTo : {0u, 16u}) {
    test::ReadingSizes sizes;
    sizes.readWholeUpTo = wholeUpTo;
    test::setReadingSizes(sizes);
    const ArchiveImage image = readWholeFile(path);
    test::setReadingSizes({});
    EXPECT_EQ(image.length(), archive.size());
    EXPECT_EQ(image.wholeInMemory(), wholeUpTo == 0);
    const std::size_t held = image.bytes().size();
    EXPECT_EQ(asChars(image.bytes()), archive.substr(0, held));
    if (!image.wholeInMemory()) {
      EXPECT_EQ(held, 16u + 2 * 32u) << "the header and the directory";
      FileStatus status;
      ASSERT_EQ(fileStatus(image.file(), status), 0);
      EXPECT_TRUE(image.isFile(status.identity));
      std::string tail(archive.size() - held, '\0');
      std::size_t received = 0;
      ASSERT_EQ(readAllAt(image.file(), tail.data(), tail.size(), std::int64_t(held), received), 0);
      EXPECT_EQ(tail, archive.substr(held));
    }
  }
}

// Windows lets the archive be read by others while it is open, never
// written: what is listed is what stays there.
TEST(FileAccessTest, AnOpenArchiveSharesReadingOnly) {
#ifdef _WIN32
  Scratch scratch;
  const std::string path = scratch.file("held.pac", "bytes");
  const UniqueFd fd = opened(path);
  const std::wstring wide = fs::path(std::u8string(path.begin(), path.end())).wstring();
  struct Access {
    DWORD access;
    bool granted;
  };
  for (const Access a : {Access{GENERIC_READ, true}, Access{GENERIC_WRITE, false}}) {
    HANDLE other = ::CreateFileW(wide.c_str(), a.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other != INVALID_HANDLE_VALUE, a.granted) << a.access;
    if (other != INVALID_HANDLE_VALUE) {
      ::CloseHandle(other);
    }
  }
  // And an archive another process holds open for writing is not opened.
  const std::string written = scratch.file("written.pac", "bytes");
  const std::wstring writtenWide =
      fs::path(std::u8string(written.begin(), written.end())).wstring();
  HANDLE writer =
      ::CreateFileW(writtenWide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  UniqueFd refused;
  EXPECT_EQ(openForReading(written, refused), EACCES);
  ::CloseHandle(writer);
#else
  GTEST_SKIP() << "Linux has no share modes: an open file never keeps others from writing it";
#endif
}

} // namespace
} // namespace sorvel
