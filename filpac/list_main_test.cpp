// Whole-binary tests of filpac list: the aligned columns and the total,
// names escaped as tar escapes them, several archives and failures among
// them, and the JSON lines.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::Names;
using sorvel::test::RunResult;
using sorvel::test::sampleArchive;
using Json = nlohmann::json;
using FilpacTest = sorvel::test::FilpacRunTest;

// Listing reads and writes nothing but its output: no row leaves a file.
TEST_F(FilpacTest, ListsInAlignedColumnsWithATotal) {
  // The offsets show the layout: a 16-byte header and four 32-byte records put the first data at
  // 16 + 4 * 32 = 144 = 0x90. The 8 bytes of README.TXT then put DATA.BIN at 0x98, and its 4 bytes
  // put NOTES.TXT at 0x9c. EMPTY has no data and is expected at offset 0, not at the next free
  // byte.
  const std::string a = input("a.pac", sampleArchive());
  // These records are given sizes and offsets with no data behind them, so the listing must come
  // from the directory alone. An offset that needs seven hexadecimal digits widens the whole
  // column from its usual six, and an empty name still gets its row, ending in the two separating
  // spaces.
  const std::string wide = input("wide.pac", ArchiveWriter()
                                                 .addRecord("FAR", 70000, 0x1234567)
                                                 .addRecord("NEAR", 3, 0x10)
                                                 .addRecord("", 0, 0)
                                                 .build());
  // The size column is as wide as the total.
  expectRows({
      {.args = {"list", a},
       .out = " 8  0x000090  README.TXT\n"
              " 4  0x000098  DATA.BIN\n"
              " 5  0x00009c  NOTES.TXT\n"
              " 0  0x000000  EMPTY\n"
              "17  total\n",
       .files = Names{}},
      {.args = {"l", wide},
       .out = "70000  0x1234567  FAR\n"
              "    3  0x0000010  NEAR\n"
              "    0  0x0000000  \n"
              "70003  total\n",
       .files = Names{}},
  });
}

TEST_F(FilpacTest, ListEscapesNamesAsTarDoes) {
  // Eight records put the first data at 16 + 8 * 32 = 272 = 0x110, and each entry holds one byte,
  // so the offsets below rise by one.
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("a\nb", "1")
                                           .add("\x1b[2J\x07", "2")
                                           .add("tab\there", "3")
                                           .add("back\\slash", "4")
                                           .add("del\x7f", "5")
                                           .add("\xC3\xA9t\xC3\xA9", "6")
                                           .add("bad\xFF", "7")
                                           .add("c1\xC2\x9B", "8")
                                           .build());
  // Newline, tab and bell have letter escapes; other control bytes become three octal digits, as
  // ESC does with \033. Valid UTF-8 such as the accented letters passes unchanged and a stray 0xFF
  // is escaped. C2 9B is valid UTF-8 too, but it encodes a C1 control character, so both of its
  // bytes are escaped.
  expectRow({.args = {"list", a},
             .out = "1  0x000110  a\\nb\n"
                    "1  0x000111  \\033[2J\\a\n"
                    "1  0x000112  tab\\there\n"
                    "1  0x000113  back\\\\slash\n"
                    "1  0x000114  del\\177\n"
                    "1  0x000115  \xC3\xA9t\xC3\xA9\n"
                    "1  0x000116  bad\\377\n"
                    "1  0x000117  c1\\302\\233\n"
                    "8  total\n",
             .files = Names{}});
}

TEST_F(FilpacTest, ListsSeveralArchivesAndGoesOnAfterAFailure) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  const std::string b = input("b.pac", ArchiveWriter().build());
  // Forty bytes are more than the header needs, so this file is refused for its content, while the
  // six bytes of the next one are refused for their length.
  const std::string notArchive = input("c.txt", std::string(40, 'x'));
  const std::string shortFile = input("d.pac", "FILPAC");
  const std::string missing = inputs_.file("missing.pac");
  // The count promises three records; two fit.
  const std::string cut =
      input("e.pac", ArchiveWriter().count(3).addRecord("X", 1, 0).addRecord("Y", 2, 0).build());
  // A failed archive leaves neither a heading nor an empty line on standard output: two fail
  // between b and cut, yet one empty line parts them. The cut archive is both listed and reported,
  // and its total of 3 is the sizes 1 + 2, not the promised count. One failure is enough for
  // status 1.
  expectRow({.args = {"list", a, missing, b, notArchive, shortFile, cut},
             .out = a + ":\n1  0x000030  ONE\n1  total\n\n" + b + ":\n0  total\n\n" + cut +
                    ":\n1  0x000000  X\n2  0x000000  Y\n3  total\n",
             .err = "filpac: " + missing + ": No such file or directory\n" +
                    "filpac: " + notArchive + ": not a FILPAC archive\n" + "filpac: " + shortFile +
                    ": not a FILPAC archive (shorter than its 16-byte header)\n" +
                    "filpac: " + cut +
                    ": the directory runs past the end of the file: 2 of 3 entries are there\n",
             .status = 1,
             .files = Names{}});
}

TEST_F(FilpacTest, ListJsonIsOneObjectPerArchive) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("README.TXT", "read me\n")
                                           .add("q\"\\\n\x1b", "x")
                                           .add("bad\xFF", "y")
                                           .addRecord("TWELVE.CHARS", 0x10000, 0)
                                           .build());
  const std::string b = input("b.pac", ArchiveWriter().build());
  const RunResult result = run({"list", "--json", a, b});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::vector<Json> lines;
  std::size_t start = 0;
  // Splitting at raw newlines also checks the escaping: the newline in the second entry's name, if
  // written as it is, would cut the object in two and the parse would throw.
  for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(Json::parse(result.out.substr(start, end - start)));
  }
  // Text after the last newline never enters the loop, so only this comparison notices it.
  EXPECT_EQ(start, result.out.size()) << "every line ends";
  ASSERT_EQ(lines.size(), 2u);
  // Parsed values are compared, so spacing and key order are free. JSON text must be UTF-8, so the
  // byte 0xFF appears as U+FFFD here, where the text listing shows \377. The last expected name
  // has thirteen characters, the twelve given and then U+0001.
  EXPECT_EQ(lines[0], Json::parse(R"({"archive": ")" + a + R"(", "entries": [
      {"name": "README.TXT", "size": 8, "offset": 144},
      {"name": "q\"\\\n\u001b", "size": 1, "offset": 152},
      {"name": "bad\ufffd", "size": 1, "offset": 153},
      {"name": "TWELVE.CHARS\u0001", "size": 65536, "offset": 0}]})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"archive": ")" + b + R"(", "entries": []})"));
}

} // namespace
} // namespace filpac
