/*
 * Drives the line writer from the bottom up: first the UTF-8 rule on raw byte strings, then whole
 * formatted lines, then when a stream passes its buffer on and how it keeps an error. Formatted
 * lines go through a captured stream and are compared byte for byte, so padding and newlines
 * count. The buffering tests compare what has left the buffer at each step, which makes the order
 * of writes and checks part of the test.
 */
#include "listing/line_output.h"

#include "common/errors.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using testing::CapturedOutput;

// Takes the length from the string, so NUL bytes stay in the view. The span points into `text`,
// which must outlive it.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Utf8RuleTest, ValidAndInvalidSequences) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t validPrefix; // text.size() when all is valid
  };
  // Many cases sit on both sides of a limit: ED 9F BF is U+D7FF and passes, while ED A0 80 would
  // be U+D800, the first surrogate. The text with a NUL needs its explicit length, or the string
  // would end at "a".
  const std::vector<Case> cases = {
      {"ascii with NUL", std::string("a\0b", 3), 3},
      {"two-byte", "\xC3\xA9", 2},
      {"three-byte", "\xE2\x82\xAC", 3},
      {"four-byte", "\xF0\x9F\x98\x80", 4},
      {"U+FFFE", "\xEF\xBF\xBE", 3},
      {"U+FFFF", "\xEF\xBF\xBF", 3},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
      {"U+D7FF", "\xED\x9F\xBF", 3},
      {"U+E000", "\xEE\x80\x80", 3},
      {"stray continuation", "ab\x80", 2},
      {"continuation 0xBF", "\xBF", 0},
      {"overlong C0", "\xC0\x80", 0},
      {"overlong C1", "x\xC1\xBF", 1},
      {"overlong E0", "\xE0\x9F\xBF", 0},
      {"overlong F0", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate low", "\xED\xA0\x80", 0},
      {"surrogate high", "\xED\xBF\xBF", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead F5", "\xF5\x80\x80\x80", 0},
      {"lead F8", "\xF8\x88\x80\x80\x80", 0},
      {"lead FF", "\xFF", 0},
      {"truncated two-byte", "ok\xC3", 2},
      {"truncated three-byte", "\xE2\x82", 0},
      {"truncated four-byte", "\xC3\xA9\xF0\x9F\x98", 2},
      {"bad continuation", "\xE2\x28\xA1", 0},
      {"AB then E9", "AB\xE9XYZ", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validUtf8Prefix(bytesOf(c.text)), c.validPrefix) << c.what;
    if (c.validPrefix == c.text.size()) {
      EXPECT_NO_THROW(checkUtf8(bytesOf(c.text))) << c.what;
    } else {
      // A plain try block, because the caught exception's index is compared too.
      try {
        checkUtf8(bytesOf(c.text));
        ADD_FAILURE() << c.what << ": no exception";
      } catch (const UtfException& error) {
        EXPECT_EQ(error.index(), c.validPrefix) << c.what;
        EXPECT_EQ(error.msg(), "4invalid UTF-8 sequence");
      }
    }
  }
}

TEST(WriteLineTest, Directives) {
  CapturedOutput out;
  writeLine(out.stream(), "| 0x%06x | %5d | %12s |", std::uint32_t{0}, std::uint32_t{7},
            std::string_view("A"));
  // Widths are minimums: seven hexadecimal digits and six decimal ones come out whole.
  writeLine(out.stream(), "%06x %5d", std::uint32_t{0x1ABCDEF}, std::uint32_t{123456});
  writeLine(out.stream(), "%5d", std::uint32_t{0xFFFFFFFF});
  writeLine(out.stream(), "[%12s][%s]", std::string_view("thirteen byte"), std::string_view(""));
  // Padding counts bytes, not characters: these three characters take 5 bytes, so 7 spaces go in
  // front.
  writeLine(out.stream(), "[%12s]", std::string_view("\xC3\xA9t\xC3\xA9"));
  writeLine(out.stream(), "plain");
  EXPECT_EQ(out.text(), "| 0x000000 |     7 |            A |\n"
                        "1abcdef 123456\n"
                        "4294967295\n"
                        "[thirteen byte][]\n"
                        "[       \xC3\xA9t\xC3\xA9]\n"
                        "plain\n");
}

TEST(WriteLineTest, NulBytesInTextAreWrittenAsZeroBytes) {
  CapturedOutput out;
  // Ten letters and three NULs make 13 bytes, already over 12, so no padding is expected.
  const std::string name("README.TXT\0\0\0", 13);
  writeLine(out.stream(), "<%12s>", bytesOf(name));
  EXPECT_EQ(out.text(), std::string("<README.TXT\0\0\0>\n", 16));
}

TEST(WriteLineTest, InvalidSequenceWritesEverythingBeforeItAndNothingAfter) {
  struct Case {
    std::string text;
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
    EXPECT_THROW(
        writeLine(out.stream(), "pre 0x%06x %12s post", std::uint32_t{42}, bytesOf(c.text)),
        UtfException);
    // The padding is decided from the whole text's length and written first.
    const std::string padding(c.text.size() < 12 ? 12 - c.text.size() : 0, ' ');
    // For "AB\xE9XYZ", 6 bytes long, that is 6 spaces and then "AB", although only 2 bytes of the
    // text get written.
    const std::string written = "pre 0x00002a " + padding + c.validPart;
    EXPECT_EQ(out.text(), written);
    // The stream stays usable and goes on on the same line.
    writeLine(out.stream(), "next");
    EXPECT_EQ(out.text(), written + "next\n");
  }
}

TEST(OutputStreamTest, FullBufferingHoldsTextUntilFlushOrFull) {
  CapturedOutput out(OutputStream::Buffering::kFull);
  writeLine(out.stream(), "one");
  EXPECT_EQ(out.written(), "");
  const std::string big(OutputStream::kBufferSize, 'x');
  out.stream().write(big);
  // The buffer could not take the big text, so the line went out before it.
  EXPECT_EQ(out.written(), "one\n" + big);
  EXPECT_EQ(out.text(), "one\n" + big);
}

TEST(OutputStreamTest, LineBufferingFlushesAtEveryNewline) {
  CapturedOutput out(OutputStream::Buffering::kLine);
  // Without a newline the text stays in the buffer; the newline of the next call sends both parts
  // out together.
  out.stream().write("partial");
  EXPECT_EQ(out.written(), "");
  writeLine(out.stream(), " line");
  EXPECT_EQ(out.written(), "partial line\n");
}

TEST(OutputStreamTest, FailureIsKeptAndLaterOutputDropped) {
  // Descriptor -1 makes the system write fail with EBADF, but full buffering delays that until the
  // flush, so the error is still 0 after writeLine.
  OutputStream out(-1, OutputStream::Buffering::kFull);
  writeLine(out, "lost");
  EXPECT_EQ(out.error(), 0);
  out.flush();
  EXPECT_EQ(out.error(), EBADF);
  out.fail(ENOSPC);
  EXPECT_EQ(out.error(), EBADF);
}

} // namespace
} // namespace sorvel
