// The directory read in place must give, for every length of held bytes,
// exactly the records and values the checked decoders give.
#include "archive/archive_layout.h"
#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "testing/archive_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvel {
namespace {

using test::ArchiveWriter;

TEST(DirectoryRecordsTest, GivesWhatTheCheckedDecodersGiveAtEveryLength) {
  // Names of 13 bytes (whose last byte is also the size's), empty, and cut
  // by a NUL; sizes and offsets with every byte distinct, so that a swapped
  // word or byte shows.
  const std::string whole = ArchiveWriter()
                                .addRecord("THIRTEEN.BYTE", 0x00AB1234, 0x89ABCDEF)
                                .addRecord("", 0, 0x01020304)
                                .addRecord(std::string("AB\0CD", 5), 0x7F, 0x10)
                                .addRecord("LAST.TXT", 0xFEDCBA98, 0x76543210)
                                .build();
  const ByteView bytes = asBytes(whole);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const ByteView held = bytes.first(length);
    for (const std::uint16_t count :
         {std::uint16_t{0}, std::uint16_t{2}, std::uint16_t{4}, std::uint16_t{9}}) {
      std::uint32_t walked = 0;
      RecordCursor cursor(held, count);
      while (cursor.next()) {
        ++walked;
      }
      const DirectoryRecords records(held, count);
      ASSERT_EQ(records.size(), walked) << length << " " << count;
      EXPECT_EQ(records.empty(), walked == 0);
      for (std::uint16_t i = 0; i < records.size(); ++i) {
        const DirectoryEntry expected = readEntry(held, i);
        const DirectoryEntry got = records[i];
        EXPECT_EQ(got.name, expected.name) << i;
        EXPECT_EQ(got.size, expected.size) << i;
        EXPECT_EQ(got.offset, expected.offset) << i;
        EXPECT_EQ(records.dataSize(i), expected.size) << i;
        EXPECT_EQ(records.dataOffset(i), expected.offset) << i;
        EXPECT_EQ(records.rawName(i), held.data() + directoryEnd(i)) << i;
        EXPECT_EQ(records.name(i), entryFileName(expected)) << i;
        EXPECT_EQ(records.name(i).data(), reinterpret_cast<const char*>(records.rawName(i)));
      }
    }
  }
  const DirectoryRecords records(bytes, 4);
  EXPECT_EQ(records.name(0), std::string("THIRTEEN.BYT\xAB"));
  EXPECT_EQ(records.name(1), "");
  EXPECT_EQ(records.name(2), "AB");
  EXPECT_EQ(records.dataSize(3), 0xFEDCBA98u);
  EXPECT_EQ(records.dataOffset(3), 0x76543210u);
  // Shorter than a header: no records, and nothing is read.
  EXPECT_EQ(DirectoryRecords(bytes.first(0), 4).size(), 0u);
  EXPECT_EQ(DirectoryRecords(ByteView(), 4).size(), 0u);
}

} // namespace
} // namespace sorvel
