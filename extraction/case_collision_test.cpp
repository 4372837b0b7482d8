// Entries that land on one name. Of many entries sharing a name, scattered
// through a directory large enough that its names are sorted in blocks,
// the latest is the one written and the one every earlier entry of its name
// is superseded by. Names that differ only in case: where the file systems
// ignore case (Windows) they are one file, and the later entry wins as for
// equal names; elsewhere each is a file of its own.
#include "common/case_folding.h"
#include "extraction/extraction.h"
#include "filpac/archive_source.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace filpac::extraction {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;

class Outcomes : public Observer {
public:
  bool report(const Report& report) override {
    outcomes[report.index] = {report.outcome, report.supersededBy};
    return true;
  }
  void archiveEnded(std::uint32_t, std::string_view) override {}
  // Each entry's outcome, and the entry that superseded it.
  std::map<std::uint32_t, std::pair<Outcome, std::uint32_t>> outcomes;
};

TEST(CaseCollisionTest, TheLaterOfNamesDifferingOnlyInCaseWinsWhereCaseIsIgnored) {
  const TempDir inputs;
  const TempDir target;
  writeFile(inputs.file("a.pac"), ArchiveWriter()
                                      .add("Notes.txt", "first")
                                      .add("\xC3\x89T\xC3\x89", "summer") // ÉTÉ
                                      .add("NOTES.TXT", "second")
                                      .add("\xC3\xA9t\xC3\xA9", "later") // été
                                      .build());
  const LoadedArchive archive = loadArchive(inputs.file("a.pac"));
  const DirectoryView directory = viewDirectory(archive.bytes());
  const std::vector<std::uint32_t> chosen = {0, 1, 2, 3};
  const Source source{archive.length(), directory.entries, nullptr, &archive.image};
  const sorvel::UniqueFd targetFd = openTarget(target.path(), Missing::kFail);
  Request request;
  request.chosen = chosen;
  request.target = [&] { return targetFd.get(); };
  Outcomes observed;
  ASSERT_EQ(extract(source, request, observed), End::kCompleted);
  if (sorvel::kFileNamesIgnoreCase) {
    EXPECT_EQ(observed.outcomes[0].first, Outcome::kSuperseded);
    EXPECT_EQ(observed.outcomes[1].first, Outcome::kSuperseded);
    EXPECT_EQ(observed.outcomes[2].first, Outcome::kWritten);
    EXPECT_EQ(observed.outcomes[3].first, Outcome::kWritten);
    EXPECT_EQ(target.list(), (std::vector<std::string>{"NOTES.TXT", "\xC3\xA9t\xC3\xA9"}));
  } else {
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(observed.outcomes[i].first, Outcome::kWritten) << "entry " << i;
    }
    EXPECT_EQ(target.list(), (std::vector<std::string>{"NOTES.TXT", "Notes.txt",
                                                       "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(readFile(target.file("Notes.txt")), "first");
  }
  EXPECT_EQ(readFile(target.file("NOTES.TXT")), "second");
  EXPECT_EQ(readFile(target.file("\xC3\xA9t\xC3\xA9")), "later");
}

TEST(EqualNamesTest, TheLatestOfEachNameWinsAmongManyEntries) {
  // 600 entries under 150 names, each name four times, a name's entries
  // far apart and in no order of their own.
  constexpr std::uint32_t kNames = 150;
  constexpr std::uint32_t kEntries = 600;
  const auto nameOf = [](std::uint32_t i) {
    return std::string("N").append(std::to_string((i * 7) % kNames));
  };
  ArchiveWriter writer;
  std::map<std::string, std::uint32_t> latest;
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    writer.add(nameOf(i), std::string("entry ").append(std::to_string(i)));
    latest[nameOf(i)] = i;
  }
  const TempDir inputs;
  const TempDir target;
  writeFile(inputs.file("a.pac"), writer.build());
  const LoadedArchive archive = loadArchive(inputs.file("a.pac"));
  const DirectoryView directory = viewDirectory(archive.bytes());
  const Source source{archive.length(), directory.entries, nullptr, &archive.image};
  const sorvel::UniqueFd targetFd = openTarget(target.path(), Missing::kFail);
  Request request;
  request.everyEntry = true;
  request.target = [&] { return targetFd.get(); };
  Outcomes observed;
  ASSERT_EQ(extract(source, request, observed), End::kCompleted);
  ASSERT_EQ(observed.outcomes.size(), kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    const std::uint32_t winner = latest[nameOf(i)];
    if (i == winner) {
      EXPECT_EQ(observed.outcomes[i].first, Outcome::kWritten) << "entry " << i;
    } else {
      EXPECT_EQ(observed.outcomes[i], std::make_pair(Outcome::kSuperseded, winner))
          << "entry " << i;
    }
  }
  ASSERT_EQ(target.list().size(), kNames);
  for (const auto& [name, winner] : latest) {
    EXPECT_EQ(readFile(target.file(name)), std::string("entry ").append(std::to_string(winner)))
        << name;
  }
}

} // namespace
} // namespace filpac::extraction
