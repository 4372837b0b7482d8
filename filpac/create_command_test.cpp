// The rules create holds its inputs to, and the directory it writes, read
// back by the decoders every reader uses.
#include "filpac/create_command.h"

#include "archive/archive_layout.h"
#include "archive/entry_name.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

using namespace sorvel;

// Describes an input by values alone; nothing is opened, so a test can claim sizes of gigabytes.
// The name is derived from the path by archiveNameOf, and the fields not set here keep their
// defaults.
InputFile file(std::string_view path, std::uint64_t size) {
  InputFile input;
  input.path = path;
  input.name = archiveNameOf(path);
  input.size = size;
  return input;
}

// Flattens refusals to "subject: reason" lines, so that one comparison covers their number, order
// and wording.
std::vector<std::string> texts(const std::vector<Refusal>& refusals) {
  std::vector<std::string> lines;
  for (const Refusal& refusal : refusals) {
    lines.push_back(refusal.subject + ": " + refusal.reason);
  }
  return lines;
}

TEST(ArchiveName, IsTheLastPathComponent) {
  EXPECT_EQ(archiveNameOf("a.txt"), "a.txt");
  EXPECT_EQ(archiveNameOf("dir/sub/a.txt"), "a.txt");
  EXPECT_EQ(archiveNameOf("/abs/a"), "a");
  // Nothing follows the last slash, so the name is empty.
  EXPECT_EQ(archiveNameOf("dir/"), "");
}

// A record's byte 12 serves both a long name and bits 16-23 of the size. A 12-byte name needs it
// to be zero, a 13-byte name needs it to equal its own last byte, and a shorter name leaves it to
// the size.
TEST(CheckInputs, HoldsEachFileToTheNameAndLayoutRules) {
  const std::string anySize = "; a name of 11 bytes or fewer holds any size";
  const std::string twelve =
      "a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, or that "
      "plus a multiple of 16777216), or readers see a 13th name byte; this file has ";
  const std::string thirteenA = "abcdefghijkla"; // its last byte is 0x61
  const std::string notUtf8 = "its name is not valid UTF-8, which readers refuse";
  const std::string separator = "its name holds \"\\\" or \":\", which readers refuse";
  const std::string control = "its name holds a control character";
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string refusal; // empty: accepted
  };
  // For 0x2ABCD bits 16-23 are 0x02, so a 12-byte name is refused, while 0x1000000 sets only a
  // higher bit and passes. With a last byte of 0x61, the sizes 0x610000 to 0x61FFFF fit and
  // 0x620000 is the first that does not. Lengths count bytes, not characters: "twelve" and three
  // e-acutes make 12. The bytes C2 85 are valid UTF-8 for one control character, so that name is
  // refused as a control character and not as bad UTF-8.
  const std::vector<Case> cases = {
      {"d/a", 5, ""},
      {"elevenbytes", 0xFFFFFFF, ""}, // 11 bytes: record byte 12 is free
      {"twelve_bytes", 0xFFFF, ""},   // bits 16-23 zero
      {"twelve_bytes", 0x1000000, ""},
      {"twelve_bytes", 0x2ABCD, twelve + "175053 bytes (bits 16-23: 0x02)" + anySize},
      {"twelve_bytes", 0xFF0000, twelve + "16711680 bytes (bits 16-23: 0xFF)" + anySize},
      {thirteenA, 0x610000, ""},
      {thirteenA, 0x61FFFF + 0x1000000, ""},
      {thirteenA, 0x620000,
       "a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, 0x61 (6356992 "
       "to 6422527 bytes, or that plus a multiple of 16777216); this file has 6422528 bytes "
       "(bits 16-23: 0x62)" +
           anySize},
      {"caf\xC3\xA9", 9 << 20, ""},
      {"twelve\xC3\xA9\xC3\xA9\xC3\xA9", 0, ""},
      {"abcdefghijk\xC3\xA9", 0xA90000, ""}, // ends in the A9 of an e-acute
      {"fourteenbytes!", 1, "its name is 14 bytes long; a name holds at most 13"},
      {"bad\xFF", 1, notUtf8},
      {"cut\xC3", 1, notUtf8},
      {"a\\b", 1, separator},
      {"c:d", 1, separator},
      {"tab\there", 1, control},
      {"del\x7F", 1, control},
      {"c1\xC2\x85", 1, control},
      {"x/esc\x1B[2J", 1, control},
  };
  for (const Case& c : cases) {
    const std::vector<InputFile> inputs = {file(c.path, c.size)};
    std::vector<std::string> expected;
    if (!c.refusal.empty()) {
      expected.push_back(c.path + ": " + c.refusal);
    }
    // An accepted file leaves `expected` empty, so any refusal at all fails its case.
    EXPECT_EQ(texts(checkInputs("out.pac", inputs)), expected) << c.path << " " << c.size;
  }
}

TEST(CheckInputs, ReportsEveryRuleAFileBreaks) {
  // Too long, not UTF-8 and holding a colon at once.
  const std::vector<InputFile> inputs = {file("bad:name\xFFxxxxxx", 1)};
  // One broken rule does not hide the next: the refusals come in the order encoding, separator,
  // length.
  EXPECT_EQ(texts(checkInputs("out.pac", inputs)),
            (std::vector<std::string>{
                "bad:name\xFFxxxxxx: its name is not valid UTF-8, which readers refuse",
                "bad:name\xFFxxxxxx: its name holds \"\\\" or \":\", which readers refuse",
                "bad:name\xFFxxxxxx: its name is 15 bytes long; a name holds at most 13",
            }));
}

// The first usable file of a name keeps it, and later ones are told its path: c/x is measured
// against a/x, not against the refused b/x. The same path again gets a wording of its own.
TEST(CheckInputs, RefusesEveryLaterFileOfANameAlreadyTaken) {
  std::vector<InputFile> inputs = {file("a/x", 1),       file("y", 1),   file("b/x", 2),
                                   file("missing/y", 0), file("c/x", 3), file("y", 1)};
  // An unusable file is reported for that reason only, although "y" is already taken when its turn
  // comes.
  inputs[3].unusable = "No such file or directory"; // takes no name
  EXPECT_EQ(texts(checkInputs("out.pac", inputs)), (std::vector<std::string>{
                                                       "b/x: its name is also the name of a/x",
                                                       "missing/y: No such file or directory",
                                                       "c/x: its name is also the name of a/x",
                                                       "y: is given more than once",
                                                   }));
}

TEST(CheckInputs, CountsFilesAndSizesAgainstTheFormatsLimits) {
  // The largest archive a reader takes is 4294967295 bytes.
  const std::uint64_t room = kMaxArchiveSize - header::kSize - 2 * record::kSize;
  std::vector<InputFile> fits = {file("a", room - 7), file("b", 7)};
  EXPECT_EQ(archiveSize(fits), kMaxArchiveSize);
  EXPECT_TRUE(checkInputs("out.pac", fits).empty());

  // One byte more gives 4294967296. The refusal names the archive, since no single file is at
  // fault.
  fits[1].size = 8;
  EXPECT_EQ(texts(checkInputs("out.pac", fits)),
            (std::vector<std::string>{"out.pac: the archive would be 4294967296 bytes; it must "
                                      "stay below 4 GiB (at most 4294967295 bytes)"}));

  // The names "0" to "65535" are distinct and at most five bytes long, so only the count can be
  // refused. All are stored before file() takes views of them, because a growing vector may move
  // its strings.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kMaxFiles + 1; ++i) {
    names.push_back(std::to_string(i));
  }
  std::vector<InputFile> many;
  for (std::size_t i = 0; i < kMaxFiles; ++i) {
    many.push_back(file(names[i], 0));
  }
  EXPECT_TRUE(checkInputs("out.pac", many).empty());
  // The 65536th file crosses the limit, and one refusal stands for the whole set.
  many.push_back(file(names[kMaxFiles], 0));
  EXPECT_EQ(texts(checkInputs("out.pac", many)),
            (std::vector<std::string>{"out.pac: 65536 files; an archive holds at most 65535"}));
}

// The sizes cover each use of byte 12: zero behind a 12-byte name, 0x61 shared with a 13-byte
// name, and free for the size behind shorter ones.
TEST(EncodeDirectory, ReadsBackAsTheFilesInOrderBehindTheDirectory) {
  const std::vector<InputFile> inputs = {
      file("empty", 0),
      file("d/one", 1),
      file("twelve_bytes", 0x100FFFF), // bits 16-23 zero
      file("abcdefghijkla", 0x61ABCD), // byte 12 shared with the name
      file("elevenbytes", 0xFF0102),   // byte 12 free: 0xFF
      file("\xE2\x82\xAC"
           "euro",
           0x10000),
  };
  ASSERT_TRUE(checkInputs("out.pac", inputs).empty());
  const std::vector<std::uint8_t> bytes = encodeDirectory(inputs);
  // These checks stop the test on failure, since the loop below indexes into `bytes` by the number
  // of inputs.
  ASSERT_EQ(bytes.size(), header::kSize + inputs.size() * record::kSize);
  ASSERT_TRUE(checkSignature(bytes));
  ASSERT_EQ(entryCount(bytes), inputs.size());

  // Data starts right behind the directory, so the first offset is the directory's own length. The
  // empty file does not advance it: "empty" and "d/one" share that offset, and "twelve_bytes"
  // starts one byte later.
  std::uint32_t offset = static_cast<std::uint32_t>(bytes.size());
  for (std::uint16_t i = 0; i < inputs.size(); ++i) {
    const DirectoryEntry entry = readEntry(bytes, i);
    // The path "d/one" must read back as "one", and a name must not pick up a byte of the size.
    EXPECT_EQ(entryFileName(entry), inputs[i].name) << i;
    EXPECT_EQ(entry.size, inputs[i].size) << i;
    EXPECT_EQ(entry.offset, offset) << i;
    offset += entry.size;
    const std::size_t base = header::kSize + std::size_t{i} * record::kSize;
    // The rest of the record, from kUnusedOffset to its end, must be written as zeros.
    for (std::size_t b = record::kUnusedOffset; b < record::kSize; ++b) {
      EXPECT_EQ(bytes[base + b], 0) << i << " byte " << b;
    }
  }
}

} // namespace
} // namespace filpac
