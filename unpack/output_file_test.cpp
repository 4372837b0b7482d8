/*
 * Runs openOutputFile against real files in a temporary directory that is made the working
 * directory, so plain relative names resolve there. One test covers names it accepts: a free one,
 * and a regular file that is emptied in place. The other covers two it refuses with OpenException,
 * whose contents must survive.
 */
#include "unpack/output_file.h"

#include "common/errors.h"
#include "testing/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#ifdef _WIN32
#include "system/windows/win32.h"

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvel {
namespace {

// Passed on only to OpenException, so it need not match the file being opened; twelve zero bytes
// follow the 'F'.
constexpr std::uint8_t kName[13] = {'F'};

class OutputFileTest : public ::testing::Test {
protected:
  test::TempDir dir_;
  // Must stay below dir_: members are initialized in declaration order, and this one reads
  // dir_.path().
  test::ScopedWorkingDirectory cwd_{dir_.path()};
};

namespace fs = std::filesystem;

#ifndef _WIN32
struct stat statusOf(const char* name) {
  struct stat status {};
  EXPECT_EQ(::lstat(name, &status), 0) << name;
  return status;
}
#endif

// `name` opened for reading, sharing everything (on Windows; a plain open
// on Linux), as another holder of standard output would have it.
int openShared(const char* name) {
#ifdef _WIN32
  std::wstring wide;
  windows::widen(name, wide);
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // On success the descriptor owns the handle, so closing the descriptor releases both.
  return file == INVALID_HANDLE_VALUE
             ? -1
             : ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
#else
  return ::open(name, O_RDONLY | O_CLOEXEC);
#endif
}

TEST_F(OutputFileTest, CreatesOrEmptiesARegularFileKeepingItsInodeAndMode) {
  EXPECT_TRUE(openOutputFile("NEW", kName, ProtectedFiles()).valid());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("NEW")));
#ifdef _WIN32
  // No inode or mode to keep: the file is emptied in place.
  test::writeFile("OLD", "earlier content");
  EXPECT_TRUE(openOutputFile("OLD", kName, ProtectedFiles()).valid());
  EXPECT_EQ(fs::file_size("OLD"), 0u);
#else

  test::writeFile("OLD", "earlier content");
  // Under umask 022 a newly created file would get 0644, so 0640 shows whether the old file was
  // kept.
  ASSERT_EQ(::chmod("OLD", 0640), 0);
  const struct stat before = statusOf("OLD");
  EXPECT_TRUE(openOutputFile("OLD", kName, ProtectedFiles()).valid());
  const struct stat after = statusOf("OLD");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, 0);
#endif
}

TEST_F(OutputFileTest, RefusesAHardLinkAndAProtectedFileAndLeavesThemAlone) {
  test::writeFile("LINKED", "linked");
  fs::create_hard_link("LINKED", "OTHER");
  test::writeFile("OUT", "standard output");
  const int out = openShared("OUT");
  ASSERT_GE(out, 0);
  // The -1 adds nothing, leaving one identity. OUT has a single link, so only this entry gets it
  // refused, while LINKED fails on its link count of 2.
  const ProtectedFiles protectedFiles = ProtectedFiles::of(out, -1);
  for (const char* name : {"LINKED", "OUT"}) {
    EXPECT_THROW(openOutputFile(name, kName, protectedFiles), OpenException) << name;
  }
#ifdef _WIN32
  ::_close(out);
#else
  ::close(out);
#endif
  // Intact contents show that the refusal came before truncation.
  EXPECT_EQ(test::readFile("LINKED"), "linked");
  EXPECT_EQ(test::readFile("OUT"), "standard output");
  // Once nothing protects it, the single-link file may be written.
  EXPECT_TRUE(openOutputFile("OUT", kName, ProtectedFiles()).valid());
}

} // namespace
} // namespace sorvel
