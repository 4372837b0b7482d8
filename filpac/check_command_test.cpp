#include "filpac/check_command.h"

#include "testing/archive_writer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;

// One finding as "E3 message" / "W- message": severity, entry (or -), text.
std::vector<std::string> findingsOf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (const Finding& f : checkArchive(sorvel::asBytes(bytes))) {
    std::string line = f.severity == Finding::Severity::kError ? "E" : "W";
    line += f.entry ? std::to_string(*f.entry) : "-";
    line += " " + f.message;
    lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(CheckArchive, Findings) {
  const std::string big(70000, 'b');
  const struct {
    const char* what;
    std::string bytes;
    Lines findings;
  } cases[] = {
      {"empty archive", ArchiveWriter().build(), {}},
      {"empty file", "", {"E- not a FILPAC archive (shorter than its 16-byte header)"}},
      {"other signature",
       ArchiveWriter().signature("FILPACver1.00a").build(),
       {"E- not a FILPAC archive"}},
      {"record cut after byte 19 is whole",
       ArchiveWriter().addRecord("A", 1, 0).build().substr(0, 36),
       {"W0 the data lies inside the header or the directory"}},
      {"record cut before byte 20",
       ArchiveWriter().addRecord("A", 1, 0).build().substr(0, 35),
       {"E- the directory runs past the end of the file: 0 of 1 entries are there"}},
      // sorvel's name rules look only at the bytes before the first NUL.
      {"invalid bytes after the NUL",
       ArchiveWriter().add(std::string("OK\0\xFF", 4), "x").build(),
       {}},
      {"invalid bytes before the NUL",
       ArchiveWriter().add("N\xC3(", "x").build(),
       {"E0 the name is not valid UTF-8"}},
      {"names that are not plain",
       ArchiveWriter().add("..", "x").add("a:b", "y").add(std::string("\0A", 2), "z").build(),
       {"E0 not a plain file name", "E1 not a plain file name", "E2 not a plain file name"}},
      {"control characters",
       ArchiveWriter().add("BELL\x07", "x").build(),
       {"W0 the name holds control characters"}},
      {"a bidirectional control",
       ArchiveWriter()
           .add("INV\xE2\x80\xAE"
                "FDP.SH",
                "x")
           .build(),
       {"W0 the name holds control characters"}},
      // filpac extract writes an empty file for it, and refuses the name.
      {"control characters at size zero",
       ArchiveWriter().addRecord("BELL\x07", 0, 0).build(),
       {"W0 the name holds control characters"}},
      // sorvel writes no file for an entry of size zero: of its name only
      // the UTF-8 is an error.
      {"zero size is not written", ArchiveWriter().addRecord("../a", 0, 0xFFFFFFFF).build(), {}},
      {"zero size is still printed",
       ArchiveWriter().addRecord("a\xFF", 0, 0xFFFFFFFF).build(),
       {"E0 the name is not valid UTF-8"}},
      {"data at the end",
       ArchiveWriter().addRecord("A", 1, 48).build(),
       {"E0 the data (offset 0x30, 1 bytes) lies outside the file of 48 bytes"}},
      {"data past the end",
       ArchiveWriter().add("A", "xy").addRecord("B", 3, 80).build(),
       {"E1 the data (offset 0x50, 3 bytes) lies outside the file of 82 bytes"}},
      {"size wraps past 2^32",
       ArchiveWriter().add("A", "xy").addRecord("B", 0xFFFFFFFF, 81).build(),
       {"E1 the data (offset 0x51, 4294967295 bytes) lies outside the file of 82 bytes"}},
      {"one name twice and overlapping data",
       ArchiveWriter().add("A", "abcd").addRecord("A", 2, 0x72).addRecord("C", 4, 0x70).build(),
       {"W1 the same name as entry 0; the later one wins", "W1 the data overlaps that of entry 0 A",
        "W2 the data overlaps that of entry 0 A"}},
      {"side by side is no overlap", ArchiveWriter().add("A", "ab").add("B", "cd").build(), {}},
      // One file on a case-insensitive file system: each is reported
      // against the first of its folded name, once, and an equal name as
      // the same name.
      {"names that differ only in case",
       ArchiveWriter()
           .add("Readme.txt", "1")
           .add("README.TXT", "2")
           .add("readme.txt", "3")
           .add("README.TXT", "4")
           .add("\xC3\x89t\xC3\xA9", "5") // Été
           .add("\xC3\xA9T\xC3\x89", "6") // éTÉ
           .build(),
       {"W1 the same name as entry 0 but for case; on a case-insensitive file system the later "
        "one wins",
        "W2 the same name as entry 0 but for case; on a case-insensitive file system the later "
        "one wins",
        "W3 the same name as entry 1; the later one wins",
        "W5 the same name as entry 4 but for case; on a case-insensitive file system the later "
        "one wins"}},
      // Folding maps one character to one: sharp s (U+00DF) is no "ss".
      {"folding into two characters is not applied",
       ArchiveWriter()
           .add("STRASSE", "1")
           .add("stra\xC3\x9F"
                "e",
                "2")
           .build(),
       {}},
      {"thirteen name bytes",
       ArchiveWriter().add("TWELVE.CHARS", big).build(),
       {"W0 the name holds control characters",
        "W0 the size is 65536 or more, so its byte 12 is read as a 13th name byte"}},
      {"twelve name bytes", ArchiveWriter().add("TWELVE.CHARS", "small").build(), {}},
      // Byte 12 is the name's own last character: a name of 13 as meant.
      {"a real thirteen-byte name",
       ArchiveWriter().add("ABCDEFGHIJKLM", std::string(0x4D0000, 'm')).build(),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findingsOf(c.bytes), c.findings) << c.what;
  }
}

} // namespace
} // namespace filpac
