#include "archive/entry_class.h"

#include "archive/windows_names.h"
#include "testing/archive_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvel {
namespace {

DirectoryEntry makeEntry(std::string_view name, std::uint32_t size, std::uint32_t offset) {
  DirectoryEntry entry;
  std::copy(name.begin(), name.end(), entry.name.begin());
  entry.size = size;
  entry.offset = offset;
  return entry;
}

TEST(ClassifyEntry, TheRulesInTheirOrder) {
  using enum EntryClass;
  struct Case {
    std::string_view name;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t length;
    EntryClass expected;
  };
  const Case cases[] = {
      {"a.txt", 10, 16, 100, kOk},
      // Data ending exactly at the end of the archive; one byte further.
      {"a.txt", 50, 50, 100, kOk},
      {"a.txt", 51, 50, 100, kDataOutside},
      {"a.txt", 1, 99, 100, kOk},
      {"a.txt", 1, 100, 100, kDataOutside},
      {"a.txt", 100, 0, 100, kOk},
      // offset + size passes 2^32 and wraps to a small number.
      {"a.txt", 0xFFFFFFFF, 2, 100, kDataOutside},
      {"a.txt", 2, 0xFFFFFFFF, 100, kDataOutside},
      {"a.txt", 0x10, 0xFFFFFFF8, 0xFFFFFFFF, kDataOutside},
      // No bytes: inside wherever it points, and its name need not be plain.
      {"a.txt", 0, 0xFFFFFFFF, 100, kOk},
      {"../x", 0, 0xFFFFFFFF, 100, kOk},
      {"", 0, 0, 100, kOk},
      // ...but every name must be UTF-8, whatever the size.
      {"bad\xFF", 0, 0, 100, kNotUtf8},
      // With data: UTF-8, then plain, then the range.
      {"bad\xFF", 1, 0xFFFFFFFF, 100, kNotUtf8},
      {"a/b", 1, 0xFFFFFFFF, 100, kNotPlainName},
      {"", 1, 16, 100, kNotPlainName},
      {".", 1, 16, 100, kNotPlainName},
      {"..", 1, 16, 100, kNotPlainName},
      {"a\\b", 1, 16, 100, kNotPlainName},
      {"c:", 1, 16, 100, kNotPlainName},
      // Plain on Linux; on Windows a final dot would be dropped.
      {"...", 1, 16, 100, kRefuseWindowsNames ? kNotPlainName : kOk},
      // The name is what precedes the first NUL: what follows is not read.
      {std::string_view("ok\0\xFF/..", 7), 1, 16, 100, kOk},
      {std::string_view("\0abc", 4), 1, 16, 100, kNotPlainName},
      // A control character is the format's business only as UTF-8.
      {"a\x01", 1, 16, 100, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size) + " offset " +
                 std::to_string(c.offset) + " length " + std::to_string(c.length));
    EXPECT_EQ(classifyEntry(makeEntry(c.name, c.size, c.offset), c.length), c.expected);
  }
}

TEST(ClassifyName, AsAFileNameAtAnySize) {
  EXPECT_EQ(classifyName("a.txt"), EntryClass::kOk);
  EXPECT_EQ(classifyName("bad\xFF/"), EntryClass::kNotUtf8);
  EXPECT_EQ(classifyName("a/b"), EntryClass::kNotPlainName);
  EXPECT_EQ(classifyName(""), EntryClass::kNotPlainName);
}

TEST(DataInBounds, Edges) {
  EXPECT_TRUE(dataInBounds(makeEntry("", 0, 0xFFFFFFFF), 100));
  EXPECT_TRUE(dataInBounds(makeEntry("", 100, 0), 100));
  EXPECT_TRUE(dataInBounds(makeEntry("", 1, 99), 100));
  EXPECT_FALSE(dataInBounds(makeEntry("", 1, 100), 100));
  EXPECT_FALSE(dataInBounds(makeEntry("", 2, 99), 100));
  EXPECT_FALSE(dataInBounds(makeEntry("", 0xFFFFFFFF, 2), 100));
  EXPECT_FALSE(dataInBounds(makeEntry("", 1, 0), 0));
}

TEST(DirectoryEnd, SixteenAndThirtyTwoPerRecord) {
  EXPECT_EQ(directoryEnd(0), 16u);
  EXPECT_EQ(directoryEnd(1), 48u);
  EXPECT_EQ(directoryEnd(65535), 16u + 32u * 65535u);
}

TEST(RecordCursor, WalksTheRecordsTheArchiveHolds) {
  const std::string whole =
      test::ArchiveWriter().add("one", "1").add("two", "22").addRecord("three", 0, 0).build();
  const ByteView archive = asBytes(whole);
  std::vector<std::string> seen;
  RecordCursor records(archive, 3);
  while (records.next()) {
    EXPECT_EQ(records.index(), seen.size());
    seen.emplace_back(reinterpret_cast<const char*>(records.entry().name.data()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(records.truncated());
  EXPECT_FALSE(records.next());

  // A count of more records than the archive holds stops at the first one
  // missing; the last record need only reach its byte 19.
  const ByteView cut = archive.first(directoryEnd(2) + record::kUnusedOffset);
  RecordCursor short_(cut, 5);
  unsigned count = 0;
  while (short_.next()) {
    ++count;
  }
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(short_.truncated());
  RecordCursor shorter(archive.first(directoryEnd(2) + record::kUnusedOffset - 1), 3);
  count = 0;
  while (shorter.next()) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(shorter.truncated());
}

} // namespace
} // namespace sorvel
