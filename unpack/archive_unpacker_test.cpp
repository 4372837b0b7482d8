#include "unpack/archive_unpacker.h"

#include "common/errors.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::CapturedOutput;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

// Lists in a scratch working directory, as entries may be written out.
class ListingTest : public ::testing::Test {
protected:
  // Lists `bytes`; returns the output and the message of the error raised,
  // if any.
  std::pair<std::string, std::string> list(const std::string& bytes) {
    CapturedOutput out;
    std::string failure;
    try {
      const ArchiveImage image = test::imageOf(bytes);
      listArchive(image, out.stream());
    } catch (const Exception& error) {
      failure = error.msg();
    }
    return {out.text(), failure};
  }

  test::TempDir dir_;
  test::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST_F(ListingTest, EmptyArchivePrintsFourLines) {
  EXPECT_EQ(list(ArchiveWriter().build()), std::make_pair(kTop + kBorder, std::string()));
}

TEST_F(ListingTest, FileWithoutSignaturePrintsNothing) {
  EXPECT_EQ(list(ArchiveWriter().signature("FILPACver1.00a").add("A", "data").build()),
            std::make_pair(std::string(), std::string()));
  EXPECT_EQ(list(std::string(100, 'x')), std::make_pair(std::string(), std::string()));
}

TEST_F(ListingTest, ShortFileFailsBeforeAnyOutput) {
  EXPECT_EQ(list("FILPACver1.00A"),
            std::make_pair(std::string(), std::string("ArrayBoundsError sorvel(37)")));
}

TEST_F(ListingTest, RowsShowOffsetSizeAndAllThirteenNameBytes) {
  const std::string bytes = ArchiveWriter()
                                .addRecord("README.TXT", 0, 0)
                                .addRecord("A", 0, 0xABCDEF)
                                .addRecord("BIGOFFSET", 0, 0x1000000)
                                .addRecord("\xC3\xA9t\xC3\xA9", 0, 5)
                                .build();
  const auto [out, failure] = list(bytes);
  EXPECT_EQ(failure, "");
  const std::string nul3("\0\0\0", 3);
  EXPECT_EQ(out, kTop + "| 0x000000 |     0 | README.TXT" + nul3 + " |\n" +
                     "| 0xabcdef |     0 | A" + std::string(12, '\0') + " |\n" +
                     "| 0x1000000 |     0 | BIGOFFSET" + std::string(4, '\0') + " |\n" +
                     "| 0x000005 |     0 | \xC3\xA9t\xC3\xA9" + std::string(8, '\0') + " |\n" +
                     kBorder);
}

TEST_F(ListingTest, WideValuesWidenTheirRowAndTheRowPrecedesExtraction) {
  // Record byte 12 doubles as the size's bits 16 to 23 ('A' and 'M' here).
  // The data lies past the end, so each archive stops after its row, and
  // nothing is created.
  struct Case {
    std::string name;
    std::uint32_t size;
    std::uint32_t offset;
    std::string row;
  };
  const Case cases[] = {
      {"MAXSIZE.....", 0xFF41FFFF, 0xFFFFFFFF, "| 0xffffffff | 4282515455 | MAXSIZE.....A |\n"},
      {"ABCDEFGHIJKLM", 0x4D0000, 0xFFFFFFF0, "| 0xfffffff0 | 5046272 | ABCDEFGHIJKLM |\n"},
  };
  for (const Case& c : cases) {
    const auto [out, failure] = list(ArchiveWriter().addRecord(c.name, c.size, c.offset).build());
    EXPECT_EQ(out, kTop + c.row);
    EXPECT_EQ(failure, "ArrayBoundsError sorvel(64)");
  }
  EXPECT_TRUE(dir_.list().empty());
}

TEST_F(ListingTest, CountBeyondDirectoryListsWhatFitsThenFails) {
  struct Case {
    std::size_t cut; // bytes kept of a two-record directory
    std::string site;
  };
  const ArchiveWriter writer = ArchiveWriter().addRecord("ONE", 0, 1).addRecord("TWO", 0, 2);
  const std::string full = writer.build();
  const std::string firstRow = "| 0x000001 |     0 | ONE" + std::string(10, '\0') + " |\n";
  for (const Case& c : {Case{60, "51"}, Case{62, "53"}, Case{66, "54"}}) {
    EXPECT_EQ(list(full.substr(0, c.cut)),
              std::make_pair(kTop + firstRow, "ArrayBoundsError sorvel(" + c.site + ")"))
        << c.cut;
  }
  // A larger count than records: the same, after the last real record.
  const std::string counted = ArchiveWriter(writer).count(3).build().substr(0, 16 + 64);
  EXPECT_EQ(list(counted).second, "ArrayBoundsError sorvel(51)");
}

TEST_F(ListingTest, InvalidNameLeavesTheRowUnfinished) {
  const std::string bytes = ArchiveWriter()
                                .addRecord("OK", 0, 0)
                                .addRecord("AB\xE9XYZ", 0, 0)
                                .addRecord("C", 0, 0)
                                .build();
  const auto [out, failure] = list(bytes);
  EXPECT_EQ(failure, "4invalid UTF-8 sequence");
  EXPECT_EQ(out, kTop + "| 0x000000 |     0 | OK" + std::string(11, '\0') + " |\n" +
                     "| 0x000000 |     0 | AB");
}

TEST_F(ListingTest, LargestSizeIsUnsignedAndItsNameByteIsPadding) {
  // Record byte 12 is the size's bits 16 to 23: for 2^32 - 1 it is 0xFF,
  // which no UTF-8 text holds, but it comes after the name's NUL, so the
  // row is written whole, byte 12 as stored.
  const auto [out, failure] = list(ArchiveWriter().addRecord("MAXSIZE", 0xFFFFFFFF, 0).build());
  EXPECT_EQ(failure, "ArrayBoundsError sorvel(64)");
  EXPECT_EQ(out, kTop + "| 0x000000 | 4294967295 | MAXSIZE" + std::string(5, '\0') + "\xFF |\n");
  EXPECT_TRUE(dir_.list().empty());
}

TEST_F(ListingTest, ZeroSizeEntryFarPastTheEndIsListedAndLeavesNoFile) {
  const auto [out, failure] = list(ArchiveWriter().addRecord("FAR", 0, 0xFFFFFF00).build());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(out, kTop + "| 0xffffff00 |     0 | FAR" + std::string(10, '\0') + " |\n" + kBorder);
  EXPECT_TRUE(dir_.list().empty());
}

// An archive that is cut while it is listed (after its directory was read):
// the entry whose data is gone fails with the file ending early, whichever
// way its data is copied, and nothing after it is written.
TEST(ShrinkingArchiveTest, EntryWhoseDataIsGoneFailsAsTheFileEndingEarly) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows an archive being read is shared for reading only: nothing can "
                  "cut it meanwhile";
#endif
  std::vector<std::pair<std::string, std::string>> entries;
  for (unsigned i = 0; i < 40; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    entries.emplace_back(name, std::string(1000, static_cast<char>('a' + i % 26)));
  }
  entries.emplace_back("MEDIUM", std::string(100 << 10, 'm'));
  entries.emplace_back("BIG1", std::string((1 << 20) + 1, '1'));
  entries.emplace_back("BIG2", std::string((1 << 20) + 2, '2'));
  entries.emplace_back("TAIL", "tail");
  ArchiveWriter writer;
  std::vector<std::uint32_t> offsets;
  const std::uint32_t dataStart = static_cast<std::uint32_t>(16 + 32 * entries.size());
  std::uint32_t next = dataStart;
  for (const auto& [name, data] : entries) {
    writer.add(name, data);
    offsets.push_back(next);
    next += static_cast<std::uint32_t>(data.size());
  }
  const std::string bytes = writer.build();

  struct Case {
    std::size_t failing; // the entry whose data the cut runs through
    const char* how;
  };
  for (const Case c : {Case{20, "from the window"}, Case{40, "in the kernel"},
                       Case{42, "by a worker, then again in order"}}) {
    SCOPED_TRACE(c.how);
    test::TempDir inputs;
    test::TempDir dir;
    test::ScopedWorkingDirectory cwd(dir.path());
    const std::string path = inputs.file("cut.pac");
    test::writeFile(path, bytes);
    const std::uint32_t cut = offsets[c.failing] + 10;
    std::string failure;
    CapturedOutput out;
    try {
      const ArchiveImage image = readWholeFile(path);
      ASSERT_EQ(::truncate(path.c_str(), cut), 0);
      listArchive(image, out.stream());
    } catch (const FileException& error) {
      failure = error.msg();
    }
    EXPECT_EQ(failure, path + ": No data available");
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + c.failing + 1);
    std::vector<std::string> names;
    for (std::size_t i = 0; i <= c.failing; ++i) {
      names.push_back(entries[i].first);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.list(), names);
    for (std::size_t i = 0; i < c.failing; ++i) {
      EXPECT_TRUE(test::readFile(dir.file(entries[i].first)) == entries[i].second);
    }
    // The failing entry keeps what was written of it, no more than what the
    // cut left.
    const std::string partial = test::readFile(dir.file(entries[c.failing].first));
    EXPECT_LE(partial.size(), 10u);
    EXPECT_EQ(partial, entries[c.failing].second.substr(0, partial.size()));
  }
}

} // namespace
} // namespace sorvel
