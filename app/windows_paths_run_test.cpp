// sorvel.exe's runs on what Windows makes different: paths beyond ASCII as
// arguments (they must reach the system whole, not through the legacy code
// page), and an output file that another process holds open granting no
// sharing. The first runs on Linux as well, where the bytes go as they are.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"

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
