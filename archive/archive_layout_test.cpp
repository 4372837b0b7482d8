/*
 * Checks the decoders against hand-worked byte patterns and against images made by ArchiveWriter.
 * Images are cut at chosen lengths, and siteOf turns the resulting ArrayBoundsError into a number,
 * so a test can tell which range check failed and not just that one did. The later tests decode
 * complete records and compare names, sizes, offsets and record positions.
 */
#include "archive/archive_layout.h"

#include "common/errors.h"
#include "testing/archive_writer.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;

// The view points into the vector. A braced temporary passed here lives until the end of the full
// expression, so it must be decoded in that same expression.
ByteView viewOf(const std::vector<std::uint8_t>& bytes) {
  return ByteView(bytes);
}

// Runs `action` and returns the site of the ArrayBoundsError it raised, or
// nothing when it raised none.
template <class Action> std::optional<unsigned> siteOf(Action action) {
  // Another type of exception is not caught here and fails the test. An empty result never equals
  // a site number, so an expected error that is not raised fails the comparison as well.
  try {
    action();
  } catch (const ArrayBoundsError& error) {
    return error.site();
  }
  return std::nullopt;
}

TEST(DecodeTest, WordSwappedExamples) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t value;
  };
  // The cases with a single non-zero byte pin down one position each: 0x10 at index 2 stays 16,
  // while 0x02 at index 3 is shifted by 8 and gives 512. The last case has four different bytes,
  // so any swap shows.
  const Case cases[] = {
      {{0x00, 0x00, 0x10, 0x00}, 16u},         {{0x00, 0x00, 0x00, 0x02}, 512u},
      {{0x01, 0x00, 0x00, 0x00}, 1u << 16},    {{0x00, 0x01, 0x00, 0x00}, 1u << 24},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu}, {{0x34, 0x12, 0x78, 0x56}, 0x12345678u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeU32(viewOf(c.bytes)), c.value) << c.value;
  }
  EXPECT_EQ(decodeU16(viewOf({0xFF, 0xFF})), 65535);
  // The third byte is ignored, as a longer range is decoded from its start.
  EXPECT_EQ(decodeU16(viewOf({0x34, 0x12, 0x99})), 0x1234);
}

TEST(DecodeTest, ShortRangesRaiseTheirSites) {
  // Three bytes pass the checks of indexes 1 and 0 and fail at index 3, yet the site is the same
  // as for an empty range.
  for (std::size_t n = 0; n < 4; ++n) {
    const std::vector<std::uint8_t> bytes(n, 0);
    EXPECT_EQ(siteOf([&] { decodeU32(viewOf(bytes)); }), 17u) << n;
  }
  for (std::size_t n = 0; n < 2; ++n) {
    const std::vector<std::uint8_t> bytes(n, 0);
    EXPECT_EQ(siteOf([&] { decodeU16(viewOf(bytes)); }), 25u) << n;
  }
}

TEST(SignatureTest, RecognisesOnlyTheExactSignature) {
  EXPECT_TRUE(checkSignature(asBytes(ArchiveWriter().build())));
  EXPECT_TRUE(checkSignature(asBytes(ArchiveWriter().add("A", "xyz").build())));
  EXPECT_FALSE(checkSignature(asBytes(ArchiveWriter().signature("FILPACver1.00a").build())));
  EXPECT_FALSE(checkSignature(asBytes(ArchiveWriter().signature("filpacver1.00A").build())));
  // Sixteen bytes are enough for the range check, so a wrong signature gives false here and does
  // not raise.
  EXPECT_FALSE(checkSignature(asBytes(std::string(16, '\0'))));
  // Also 16 bytes long, but the signature starts at offset 1 instead of 2, so the position matters
  // too.
  EXPECT_FALSE(checkSignature(asBytes(" FILPACver1.00AA")));
}

TEST(SignatureTest, ImagesShorterThanTheHeaderRaiseSite37) {
  const std::string full = ArchiveWriter().build();
  for (std::size_t n : {0u, 1u, 2u, 15u}) {
    EXPECT_EQ(siteOf([&] { checkSignature(asBytes(full.substr(0, n))); }), 37u) << n;
  }
  EXPECT_EQ(siteOf([&] { checkSignature(asBytes(full)); }), std::nullopt);
}

TEST(EntryCountTest, ReadsLittleEndianCount) {
  EXPECT_EQ(entryCount(asBytes(ArchiveWriter().build())), 0);
  EXPECT_EQ(entryCount(asBytes(ArchiveWriter().count(0xFFFF).build())), 65535);
  // The two bytes differ, so reading them in the wrong order would give 0x0102.
  EXPECT_EQ(entryCount(asBytes(ArchiveWriter().count(0x0201).build())), 0x0201);
}

TEST(ReadEntryTest, ShortImagesFailAtTheFirstFieldThatDoesNotFit) {
  // One record declared; the image is cut to each length from 16 bytes on.
  const std::string full = ArchiveWriter().addRecord("NAME", 7, 9).build();
  ASSERT_EQ(full.size(), 48u);
  for (std::size_t n = 16; n <= 48; ++n) {
    std::optional<unsigned> expected;
    // The limits are the field ends of record 0, which starts at 16: the name ends at 16 + 13 =
    // 29, the size at 16 + 16 = 32 and the offset at 16 + 20 = 36. From 36 bytes on nothing is
    // raised, though the record is not complete until 48.
    if (n < 29) {
      expected = 51;
    } else if (n < 32) {
      expected = 53;
    } else if (n < 36) {
      expected = 54;
    }
    const std::string cut = full.substr(0, n);
    EXPECT_EQ(siteOf([&] { readEntry(asBytes(cut), 0); }), expected) << n << " bytes";
  }
}

TEST(ReadEntryTest, LastRecordNeedsOnlyItsFirstTwentyBytes) {
  const std::string full =
      ArchiveWriter().addRecord("FIRST", 1, 2).addRecord("SECOND", 3, 4).build();
  // Record 1 starts at 48 and its offset field ends at 68, the length kept here. With 67 bytes the
  // name and the size still fit and the offset does not, hence site 54.
  const std::string cut = full.substr(0, 16 + 32 + 20);
  EXPECT_EQ(readEntry(asBytes(cut), 1).offset, 4u);
  EXPECT_EQ(siteOf([&] { readEntry(asBytes(full.substr(0, 16 + 32 + 19)), 1); }), 54u);
}

TEST(ReadEntryTest, DecodesNameSizeAndOffsetExactly) {
  const std::string bytes = ArchiveWriter()
                                .addRecord("README.TXT", 512, 0x123456)
                                .addRecord("TWELVE.CHARS", 0x1FFFF, 0)
                                .build();
  const ByteView image = asBytes(bytes);

  const DirectoryEntry first = readEntry(image, 0);
  // The explicit length keeps the three NULs in the expected string. The thirteenth byte is 0
  // because 512 has no bits set from 16 to 23.
  EXPECT_EQ(std::string(first.name.begin(), first.name.end()), std::string("README.TXT\0\0\0", 13));
  EXPECT_EQ(first.size, 512u);
  // The offset is stored as 12 00 56 34, high word first.
  EXPECT_EQ(first.offset, 0x123456u);

  // A size between 2^16 and 2^17 - 1 puts 0x01 into the thirteenth name byte.
  const DirectoryEntry second = readEntry(image, 1);
  EXPECT_EQ(std::string(second.name.begin(), second.name.end()), "TWELVE.CHARS\x01");
  EXPECT_EQ(second.size, 0x1FFFFu);
}

TEST(ReadEntryTest, RecordsAreFoundAtSixteenPlusThirtyTwoTimesIndex) {
  ArchiveWriter writer;
  // Sizes and offsets differ from record to record, so a wrong start or stride would bring up
  // another record's values. The last record starts at 16 + 32 * 39 = 1264.
  for (std::uint32_t i = 0; i < 40; ++i) {
    std::string name = "E";
    name += std::to_string(i);
    writer.addRecord(name, i * 3, i * 1000);
  }
  const std::string bytes = writer.build();
  const ByteView image = asBytes(bytes);
  for (std::uint16_t i = 0; i < 40; ++i) {
    const DirectoryEntry entry = readEntry(image, i);
    EXPECT_EQ(entry.size, i * 3u);
    EXPECT_EQ(entry.offset, i * 1000u);
    EXPECT_EQ(entry.name[0], 'E');
  }
}

} // namespace
} // namespace sorvel
