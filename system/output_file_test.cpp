// The seam's output files, on both platforms: created only where nothing
// stands, what stands at a name, never through a link, no sharing on
// Windows.
#include "system/output_file.h"
#include "testing/scratch_directory.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// A working directory of the test's own, for the plain names the seam takes.
using test::ScratchWorkingDirectory;

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file of that name is replaced, and binary mode keeps Windows from
// translating line ends.
void put(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

TEST(OutputFileSeamTest, CreatedOnlyWhereNothingStands) {
  ScratchWorkingDirectory scratch("sorvel-output-");
  put("file", "old");
  put("linked", "old");
  // Gives the file a second name, which is why the row for "linked" expects 2 links.
  fs::create_hard_link("linked", "other-name");
  fs::create_directory("directory");
  struct Case {
    const char* name;
    // An expected error of 0 means success; -1 in openError accepts any error. The kind and links
    // are compared only after a successful open, so in the "directory" and "missing" rows they
    // play no part.
    int createError; // createNewFile
    int openError;   // openStandingFile
    FileStatus::Kind kind;
    std::uint64_t links;
  };
  const Case cases[] = {
      {"file", EEXIST, 0, FileStatus::Kind::kRegular, 1},
      {"linked", EEXIST, 0, FileStatus::Kind::kRegular, 2},
      {"directory", EEXIST, -1, FileStatus::Kind::kDirectory, 0},
      {"missing", 0, ENOENT, FileStatus::Kind::kRegular, 0},
  };
  // Opening comes before creating in each round: the other way round, "missing" would already
  // exist when its ENOENT is checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd standing;
    const int opened = openStandingFile(c.name, standing);
    if (c.openError == -1) {
      // Linux says EISDIR, Windows EACCES: a directory is never opened for
      // writing.
      EXPECT_NE(opened, 0);
    } else {
      EXPECT_EQ(opened, c.openError);
    }
    if (opened == 0) {
      StandingFile file;
      ASSERT_EQ(examineStandingFile(standing.get(), file), 0);
      EXPECT_EQ(file.status.kind, c.kind);
      EXPECT_EQ(file.links, c.links);
      EXPECT_TRUE(file.userMayFill) << "the user's own file";
    }
    // Let go before the create, so that it meets just the name and not a handle that grants no
    // sharing on Windows.
    standing.reset();
    UniqueFd created;
    EXPECT_EQ(createNewFile(c.name, created), c.createError);
    EXPECT_EQ(created.valid(), c.createError == 0);
  }
  EXPECT_EQ(fs::file_size("missing"), 0u) << "created empty";
}

TEST(OutputFileSeamTest, EmptyingKeepsTheFile) {
  ScratchWorkingDirectory scratch("sorvel-output-");
  put("file", "old bytes");
  UniqueFd fd;
  ASSERT_EQ(openStandingFile("file", fd), 0);
  StandingFile before, after;
  ASSERT_EQ(examineStandingFile(fd.get(), before), 0);
  ASSERT_EQ(truncateToEmpty(fd.get()), 0);
  // Shorter than the old content on purpose: without the emptying, the file would read "new bytes"
  // with a size of 9 instead of 3.
  ASSERT_EQ(writeAll(fd.get(), "new", 3), 0);
  ASSERT_EQ(examineStandingFile(fd.get(), after), 0);
  EXPECT_EQ(before.status.identity, after.status.identity);
  EXPECT_EQ(after.status.size, 3u);
  // Closed before the file is read back by name, since on Windows the open descriptor shares it
  // with nobody.
  ASSERT_EQ(fd.close(), 0);
  std::ifstream in("file", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

TEST(OutputFileSeamTest, NeverThroughASymbolicLink) {
  ScratchWorkingDirectory scratch("sorvel-output-");
  put("target", "kept");
  // The overload with an error code does not throw on a refusal, so a system that lets this user
  // make no links skips the test instead of failing it.
  std::error_code error;
  fs::create_symlink("target", "link", error);
  if (error) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  fs::create_symlink("nowhere", "dangling", error);
  ASSERT_FALSE(error) << error.message();
  for (const char* name : {"link", "dangling"}) {
    UniqueFd fd;
    EXPECT_EQ(createNewFile(name, fd), EEXIST) << name;
    EXPECT_EQ(openStandingFile(name, fd), ELOOP) << name;
  }
  EXPECT_FALSE(fs::exists("nowhere")) << "nothing created through the dangling link";
  std::ifstream in("target", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

// While an output file is open, no other process may read, write or delete
// it: nobody sees it half-written.
TEST(OutputFileSeamTest, AnOpenOutputFileIsSharedWithNobody) {
#ifdef _WIN32
  ScratchWorkingDirectory scratch("sorvel-output-");
  UniqueFd fd;
  ASSERT_EQ(createNewFile("out", fd), 0);
  // Each right is asked for alone, so a refusal belongs to that right.
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    // This side offers every kind of sharing, so a violation can come only from what the first
    // handle withholds. Share modes hold between handles, so one process is enough to show it.
    HANDLE other =
        ::CreateFileW(L"out", access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION}) << access;
    if (other != INVALID_HANDLE_VALUE) {
      ::CloseHandle(other);
    }
  }
  ASSERT_EQ(fd.close(), 0);
  // Asking for no sharing succeeds only when no conflicting handle is left, so this also shows
  // that the close let the file go.
  HANDLE after = ::CreateFileW(L"out", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(after, INVALID_HANDLE_VALUE) << "open to all once closed";
  ::CloseHandle(after);
#else
  GTEST_SKIP() << "Linux has no share modes: an open file never keeps others from opening it";
#endif
}

} // namespace
} // namespace sorvel
