#include "unpack/line_output.h"

#include "common/errors.h"
#include "testing/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::CapturedOutput;
using namespace std::string_literals;

using test::entryOf;

std::string padded(std::string_view name) {
  std::string raw(name);
  raw.resize(13, '\0');
  return raw;
}

TEST(WriteRowTest, OffsetSizeAndName) {
  struct Case {
    std::string name;
    std::uint32_t size;
    std::uint32_t offset;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"A", 7, 0, "| 0x000000 |     7 | " + padded("A") + " |\n"},
      // Wider values widen the row; the size is unsigned.
      {"B", 123456, 0x1ABCDEF, "| 0x1abcdef | 123456 | " + padded("B") + " |\n"},
      {"C", 0xFFFFFFFF, 0xFFFFFFFF, "| 0xffffffff | 4294967295 | " + padded("C") + " |\n"},
      {"thirteen byte", 1, 0xABCDEF, "| 0xabcdef |     1 | thirteen byte |\n"},
      // The width counts bytes: a multibyte name is written unchanged.
      {"\xC3\xA9t\xC3\xA9", 0, 5, "| 0x000005 |     0 | " + padded("\xC3\xA9t\xC3\xA9") + " |\n"},
      // NUL padding is written as zero bytes.
      {"README.TXT", 10, 0x90, "| 0x000090 |    10 | README.TXT\0\0\0 |\n"s},
      // Bytes after the first NUL are padding, written as stored and not
      // held to the UTF-8 rule (byte 12 is part of a 9 MiB size here).
      {"BIG.BIN\0\0\0\0\0\x90"s, 0x900000, 0x30,
       "| 0x000030 | 9437184 | BIG.BIN\0\0\0\0\0\x90 |\n"s},
      // A control character is written as it is to a file.
      {"\x1b[2J\r", 1, 0, "| 0x000000 |     1 | \x1b[2J\r"s + std::string(8, '\0') + " |\n"},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    writeRow(out.stream(), entryOf(c.name, c.size, c.offset));
    EXPECT_EQ(out.text(), c.row) << c.name;
  }
}

TEST(WriteRowTest, InvalidNameWritesEverythingBeforeItAndNothingAfter) {
  struct Case {
    std::string name;
    std::string validPart; // the complete characters before the bad sequence
  };
  const std::vector<Case> cases = {
      {"AB\xE9XYZ", "AB"},
      {"\xFF", ""},
      {"\xC3\xA9\xED\xA0\x80", "\xC3\xA9"},
      {"twelve bytes\xC3", "twelve bytes"},
  };
  for (const Case& c : cases) {
    CapturedOutput out;
    EXPECT_THROW(writeRow(out.stream(), entryOf(c.name, 42, 42)), UtfException);
    const std::string written = "| 0x00002a |    42 | " + c.validPart;
    EXPECT_EQ(out.text(), written) << c.name;
    // The stream stays usable and goes on on the same line.
    writeCatchLine(out.stream(), "next");
    EXPECT_EQ(out.text(), written + "catch next\n") << c.name;
  }
}

TEST(WriteCatchLineTest, MessageIsCheckedAsItIsWritten) {
  CapturedOutput out;
  writeCatchLine(out.stream(), "");
  writeCatchLine(out.stream(), "a b.pac: No such file or directory");
  writeCatchLine(out.stream(), "Cannot open or create file 'X\0'"s);
  // After the first NUL the bytes are written as stored.
  writeCatchLine(out.stream(), "'\0\xB7'"s);
  EXPECT_THROW(writeCatchLine(out.stream(), "bad \xC3("), UtfException);
  EXPECT_EQ(out.text(), "catch \n"
                        "catch a b.pac: No such file or directory\n"
                        "catch Cannot open or create file 'X\0'\n"
                        "catch '\0\xB7'\n"
                        "catch bad "s);
}

TEST(TerminalTest, OutsideTextsAreShownSafeAndPaddingAsBlanks) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows a terminal stream writes through the console's wide API, for "
                  "which a captured file cannot stand in";
#endif
  CapturedOutput out(OutputStream::Buffering::kLine, true);
  writeRow(out.stream(), entryOf("\x1b]2;X\x07\r\xC2\x9B", 1, 0x30));
  writeRow(out.stream(), entryOf("BIG.BIN\0\0\0\0\0\x90"s, 0x900000, 0x30));
  writeCatchLine(out.stream(), "Cannot open or create file '\0\0\0\0\0\0\0\0\0\0\0\0\xB7'"s, 41);
  writeCatchLine(out.stream(), "a\nb.pac: No such file or directory");
  // The rule still applies to the original bytes and fails where it did.
  EXPECT_THROW(writeRow(out.stream(), entryOf("\x1b\xE9X", 1, 0x30)), UtfException);
  EXPECT_THROW(writeCatchLine(out.stream(), "\x1b\xC3("), UtfException);
  EXPECT_EQ(out.text(), "| 0x000030 |     1 | ?]2;X???     |\n"
                        "| 0x000030 | 9437184 | BIG.BIN       |\n"
                        "catch Cannot open or create file '             '\n"
                        "catch a?b.pac: No such file or directory\n"
                        "| 0x000030 |     1 | ?"
                        "catch ?");
}

TEST(WriteLineTest, FixedLinesAsTheyStand) {
  CapturedOutput out;
  writeLine(out.stream(), table::kBorder);
  writeLine(out.stream(), table::kHeader);
  writeLine(out.stream(), "plain");
  EXPECT_EQ(out.text(), test::kTableTop.substr(0, 74) + "plain\n");
}

} // namespace
} // namespace sorvel
