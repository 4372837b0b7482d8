// sorvel.exe's runs on what Windows makes different: paths beyond ASCII as
// arguments (they must reach the system whole, not through the legacy code
// page), a path longer than 260 characters, and an output file that another
// process holds open granting no sharing. The first two run on Linux as
// well, where the bytes go as they are.
#include "system/directory.h"
#include "system/output_file.h"
#include "system/unique_fd.h"
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#ifdef _WIN32
#include "system/windows/win32.h"
#endif

namespace sorvel {
namespace {

using test::ListedArchive;
using test::Names;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, ArgumentsBeyondAsciiNameTheirFiles) {
  ListedArchive archive;
  archive.add("\xC3\xA9t\xC3\xA9.txt", "summer").add("ONE", "1");
  // café 日本 📦.pac: two-, three- and four-byte characters.
  const std::string a =
      input("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6.pac", archive.writer.build());
  const std::string missing = inputs_.file("\xC3\xB1o.pac"); // ño.pac
  expectRow({.args = {a, missing},
             .out = kTop + archive.rows() + kBorder + "catch " + missing +
                    ": No such file or directory\n",
             .status = 1,
             .files = Names{"ONE", "\xC3\xA9t\xC3\xA9.txt"},
             .contents = {{"\xC3\xA9t\xC3\xA9.txt", "summer"}, {"ONE", "1"}}});
}

TEST_F(BinaryTest, AnArchivePathBeyondTheOldLimitOf260CharactersIsRead) {
  // Five levels of 60 characters under the inputs: past 260 characters,
  // which Windows reaches only through the \\?\ form of a path. Made
  // through the seam, which takes such paths.
  ListedArchive archive;
  archive.add("DEEP.TXT", "deep");
  std::string path = inputs_.path();
  for (char level = 'a'; level < 'f'; ++level) {
    path += "/" + std::string(60, level);
    ASSERT_EQ(makeDirectory(path), 0) << path.size();
  }
  path += "/a.pac";
  ASSERT_GT(path.size(), 300u);
  {
    UniqueFd file;
    ASSERT_EQ(createNewFile(path.c_str(), file), 0);
    const std::string bytes = archive.writer.build();
    ASSERT_EQ(writeAll(file.get(), bytes.data(), bytes.size()), 0);
  }
  expectRow({.args = {path},
             .out = kTop + archive.rows() + kBorder,
             .files = Names{"DEEP.TXT"},
             .contents = {{"DEEP.TXT", "deep"}}});
#ifdef _WIN32
  // The C++ library's removal stops at 260 characters here: the file and
  // the five levels go first, bottom up, in the \\?\ form (backslashes
  // only).
  std::wstring wide;
  ASSERT_TRUE(windows::widen(path, wide));
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  wide.insert(0, L"\\\\?\\");
  EXPECT_TRUE(::DeleteFileW(wide.c_str()));
  for (int level = 0; level < 5; ++level) {
    wide.resize(wide.rfind(L'\\'));
    EXPECT_TRUE(::RemoveDirectoryW(wide.c_str()));
  }
#endif
}

TEST_F(BinaryTest, AnOutputFileHeldWithoutSharingEndsItsArchive) {
#ifdef _WIN32
  ListedArchive archive;
  archive.add("FIRST", "1").add("HELD", "new").add("LAST", "3");
  const std::string a = input("a.pac", archive.writer.build());
  test::writeFile(work("HELD"), "held");
  std::wstring held;
  ASSERT_TRUE(windows::widen(work("HELD"), held));
  // Another holder that shares nothing: neither reading, writing nor
  // deleting.
  const HANDLE holder = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string name = std::string("HELD") + std::string(9, '\0');
  expectRow({.args = {a},
             .out = kTop + archive.rows(2) + "catch Cannot open or create file '" + name + "'\n",
             .status = 1,
             .files = Names{"FIRST", "HELD"}});
  ::CloseHandle(holder);
  EXPECT_EQ(test::readFile(work("HELD")), "held");
#else
  GTEST_SKIP() << "Linux has no share modes: an open file never keeps others from opening it";
#endif
}

} // namespace
} // namespace sorvel
