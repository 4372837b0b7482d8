// The writer's records of its entries: what it writes for many entries,
// which outgrows one piece of the directory and moves the buffer of names,
// is what the one-piece encoding gives; names and paths stay what was added.
#include "filpac/archive_builder.h"
#include "filpac/path_store.h"

#include "archive/archive_encoding.h"
#include "system/file_access.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"
#include "testing/scratch_directory.h"
#include "testing/test_support.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

std::string entryName(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "e%05zu.bin", i);
  return name;
}

// Entries of each kind the writer takes, and more than one piece of the
// directory holds: the archive is byte for byte the one-piece encoding of
// their names and sizes followed by their data.
TEST(ArchiveBuilder, ManyEntriesMakeTheArchiveTheOnePieceEncodingDescribes) {
  const sorvel::test::ScratchWorkingDirectory scratch("filpac-builder-");
  sorvel::test::writeFile("file.dat", "from a file");
  sorvel::FileVersion status;
  ASSERT_EQ(sorvel::fileVersionAt(sorvel::kWorkingDirectory, "file.dat", status), 0);

  ArchiveBuilder builder;
  std::vector<std::string> names;
  std::vector<sorvel::EntryLayout> layout;
  std::string data;
  constexpr std::size_t kEntries = 5000; // more than two pieces of 2048 records
  for (std::size_t i = 0; i < kEntries; ++i) {
    names.push_back(entryName(i));
  }
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::string& name = names[i];
    if (i % 1000 == 1) {
      // A file found at a path whose last component is not its name.
      builder.addFile(name, "file.dat", sorvel::kWorkingDirectory, sorvel::UniqueFd(),
                      stampOf(status));
      data += "from a file";
    } else if (i % 1000 == 2) {
      const std::string bytes = "written " + name;
      builder.addWritten(name, name, bytes.size(), [bytes](int outFd) {
        ASSERT_EQ(sorvel::writeAll(outFd, bytes.data(), bytes.size()), 0);
      });
      data += bytes;
    } else {
      const std::string bytes(i % 7, static_cast<char>('a' + i % 26));
      builder.addBytes(name, name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      data += bytes;
    }
  }
  for (std::size_t i = 0; i < kEntries; ++i) {
    layout.push_back({names[i], builder.sizeOf(i)});
  }
  EXPECT_EQ(builder.nameOf(1), names[1]);
  EXPECT_EQ(builder.pathOf(1), "file.dat");
  EXPECT_EQ(builder.pathOf(2), names[2]);

  {
    const sorvel::UniqueFd out(
        sorvel::test::openForTest("out.pac", sorvel::test::OpenFor::kCreate));
    ASSERT_TRUE(out.valid());
    builder.writeTo(out.get(), "out.pac", false);
  }
  const std::vector<std::uint8_t> head = sorvel::encodeDirectory(layout);
  const std::string expected = std::string(head.begin(), head.end()) + data;
  const std::string written = sorvel::test::contentOf("out.pac");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// A name's duplicate is found, and its first holder named, after the
// buffer of names has moved under an index made before.
TEST(ArchiveBuilder, FindsADuplicateNameAfterTheNamesMoved) {
  ArchiveBuilder builder;
  builder.addBytes("first.txt", "dir/first.txt", {});
  EXPECT_FALSE(builder.refusalFor("x", "other.txt", 1).has_value()); // the index is made
  for (std::size_t i = 0; i < 3000; ++i) {
    builder.addBytes(entryName(i), entryName(i), {});
  }
  for (const auto& [name, subject] :
       {std::pair{"first.txt", "dir/first.txt"}, std::pair{"e02999.bin", "e02999.bin"}}) {
    const auto refusal = builder.refusalFor("new/place", name, 1);
    ASSERT_TRUE(refusal.has_value()) << name;
    EXPECT_EQ(refusal->problem, ArchiveBuilder::Problem::kDuplicate);
    EXPECT_NE(refusal->message.find(subject), std::string::npos) << refusal->message;
  }
}

// Every text keeps its bytes and its address while many more, short and
// long, are added after it.
TEST(PathStore, KeepsEveryTextWhereItWasPut) {
  PathStore store;
  std::vector<std::pair<const char*, std::string>> kept;
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::string text = i % 997 == 0 ? std::string(20000 + i, 'L') : entryName(i);
    kept.emplace_back(store.add(text), text);
  }
  kept.emplace_back(store.add(""), "");
  for (const auto& [at, text] : kept) {
    ASSERT_EQ(std::string(at), text);
  }
}

} // namespace
} // namespace filpac
