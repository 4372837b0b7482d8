// Whole-binary tests of filpac check: every finding, the status with and
// without --strict, and the JSON line.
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

// Runs text checks on good, faulty and foreign files. A missing file is reported on standard error
// and makes the status 1, yet the archive after it is still checked.
TEST_F(FilpacTest, CheckReportsEveryFindingAndTheStatus) {
  const std::string good = input("good.pac", sampleArchive());
  // Four records end the directory at 16 + 4 * 32 = 144 (0x90), where the data "aaaa" begins; "x"
  // follows at 148, so the file has 149 bytes. The last record covers 0x91 to 0x92, inside the
  // first entry's data, and repeats its name: two warnings. The name with a slash and the offset
  // 0xffff are the two errors.
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .add("A", "aaaa")
                                               .add("a/b", "x")
                                               .addRecord("OUT", 5, 0xFFFF)
                                               .addRecord("A", 2, 0x91)
                                               .build());
  // Gives warnings only, so the same file and the same output can show that --strict alone turns
  // status 0 into 1. The data of HEAD at offset 0 lies in the header.
  const std::string warned = input(
      "warned.pac", ArchiveWriter().add("A", "a").add("A", "b").addRecord("HEAD", 4, 0).build());
  const std::string warnings =
      warned + ": entry 1 A: warning: the same name as entry 0; the later one wins\n" + warned +
      ": entry 2 HEAD: warning: the data lies inside the header or the directory\n" + warned +
      ": 0 errors, 2 warnings\n";
  // The size 70000 is 0x11170, whose bits 16 to 23 are 0x01. That byte follows the twelve name
  // characters and is read as a thirteenth, shown as \001. The first entry has size zero, so only
  // its invalid UTF-8 is reported.
  const std::string odd = input("odd.pac", ArchiveWriter()
                                               .addRecord("bad\xFF", 0, 0)
                                               .add("TWELVE.CHARS", std::string(70000, 't'))
                                               .build());
  // At 40 bytes it is longer than the header, so it is refused for its signature and not for its
  // length.
  const std::string other = input("other.bin", std::string(40, 'x'));
  // Checking writes nothing: no row leaves a file.
  expectRows({
      {.args = {"check", good}, .out = good + ": OK\n", .files = Names{}},
      {.args = {"check", bad, good},
       .out = bad + ": entry 1 a/b: error: not a plain file name\n" + bad +
              ": entry 2 OUT: error: the data (offset 0xffff, 5 bytes) lies outside the file of "
              "149 bytes\n" +
              bad + ": entry 3 A: warning: the same name as entry 0; the later one wins\n" + bad +
              ": entry 3 A: warning: the data overlaps that of entry 0 A\n" + bad +
              ": 2 errors, 2 warnings\n" + good + ": OK\n",
       .status = 1,
       .files = Names{}},
      {.args = {"check", warned}, .out = warnings, .files = Names{}},
      {.args = {"check", "--strict", warned}, .out = warnings, .status = 1, .files = Names{}},
      {.args = {"check", odd, other},
       .out = odd + ": entry 0 bad\\377: error: the name is not valid UTF-8\n" + odd +
              ": entry 1 TWELVE.CHARS\\001: warning: the name holds control characters\n" + odd +
              ": entry 1 TWELVE.CHARS\\001: warning: the size is 65536 or more, so its byte 12 "
              "is read as a 13th name byte\n" +
              odd + ": 1 error, 2 warnings\n" + other + ": error: not a FILPAC archive\n" + other +
              ": 1 error, 0 warnings\n",
       .status = 1,
       .files = Names{}},
      {.args = {"check", inputs_.file("none"), good},
       .out = good + ": OK\n",
       .err = "filpac: " + inputs_.file("none") + ": No such file or directory\n",
       .status = 1,
       .files = Names{}},
  });
}

// Parsed values are compared, so the order of keys and the spacing in the output do not matter.
TEST_F(FilpacTest, CheckJson) {
  // Two records and one data byte make 16 + 64 + 1 = 81 bytes, so offset 99 (0x63) lies past the
  // end.
  const std::string warned =
      input("w.pac", ArchiveWriter().add("A", "a").addRecord("OUT", 1, 99).build());
  // The option comes after the operand on purpose: it must still be taken as an option, not as a
  // second archive.
  const RunResult result = run({"check", "--json", warned, "--strict"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  // The first newline is also the last character, so the whole object is on one line.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  EXPECT_EQ(Json::parse(result.out), Json::parse(R"({"archive": ")" + warned + R"(",
      "ok": false, "errors": 1, "warnings": 0, "findings": [
      {"severity": "error", "entry": 1, "name": "OUT",
       "message": "the data (offset 0x63, 1 bytes) lies outside the file of 81 bytes"}]})"));
  // A bare header: the count 5 as two little-endian bytes, then the 14-byte signature. The length
  // 16 is given because the string would otherwise end at the NUL in the count.
  const std::string truncated = input("t.pac", std::string("\5\0FILPACver1.00A", 16));
  const RunResult cut = run({"check", "--json", truncated});
  EXPECT_EQ(cut.status, 1);
  // No record fits, so the finding concerns the archive itself and carries neither "entry" nor
  // "name".
  EXPECT_EQ(Json::parse(cut.out), Json::parse(R"({"archive": ")" + truncated + R"(",
      "ok": false, "errors": 1, "warnings": 0, "findings": [
      {"severity": "error",
       "message": "the directory runs past the end of the file: 0 of 5 entries are there"}]})"));
}

} // namespace
} // namespace filpac
