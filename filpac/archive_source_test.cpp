/*
 * Decodes prefixes of a two-entry archive built in memory, then loads a real file from a temporary
 * directory. The first half fixes how many records count at each length, the second which paths
 * and contents loading accepts.
 */
#include "filpac/archive_source.h"

#include "filpac/diagnostics.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;

TEST(ReadDirectory, DecodesTheRecordsThatFit) {
  // A 16-byte header and two 32-byte records make 80 bytes. The second record starts at 48 and
  // needs its first 20 bytes, so it counts from length 68; at 51 only the first one fits.
  const std::string whole = ArchiveWriter().addRecord("A", 1, 2).addRecord("B", 3, 4).build();
  const struct {
    std::size_t length;
    DirectoryState state;
    std::size_t entries;
  } cases[] = {
      {0, DirectoryState::kTooShort, 0},   {15, DirectoryState::kTooShort, 0},
      {16, DirectoryState::kTruncated, 0}, {51, DirectoryState::kTruncated, 1},
      {68, DirectoryState::kComplete, 2},  {whole.size(), DirectoryState::kComplete, 2},
  };
  for (const auto& c : cases) {
    const Directory directory = readDirectory(sorvel::asBytes(whole).first(c.length));
    EXPECT_EQ(directory.state, c.state) << c.length;
    EXPECT_EQ(directory.entries.size(), c.entries) << c.length;
  }
  const Directory directory = readDirectory(sorvel::asBytes(whole));
  EXPECT_EQ(directory.count, 2);
  EXPECT_EQ(directory.entries[1].size, 3u);
  EXPECT_EQ(directory.entries[1].offset, 4u);
  EXPECT_EQ(
      readDirectory(sorvel::asBytes(ArchiveWriter().signature("FILPACver1.00a").build())).state,
      DirectoryState::kNoSignature);
}

TEST(LoadArchive, RefusesAPathThatIsNotUtf8) {
  EXPECT_THROW(loadArchive("bad\xFF.pac"), Failure);
  sorvel::test::TempDir dir;
  // Five bytes that are no archive still load: the signature is judged by readDirectory, not here.
  sorvel::test::writeFile(dir.file("a.pac"), "bytes");
  const LoadedArchive archive = loadArchive(dir.file("a.pac"));
  EXPECT_EQ(archive.path, dir.file("a.pac"));
  EXPECT_EQ(sorvel::asChars(archive.bytes()), "bytes");
}

} // namespace
} // namespace filpac
