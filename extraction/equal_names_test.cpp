// Of many entries sharing a name, scattered through a directory large
// enough that its names are sorted in blocks, the latest is the one written
// and the one every earlier entry of its name is superseded by.
#include "extraction/extraction.h"
#include "filpac/archive_source.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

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
  std::map<std::uint32_t, std::pair<Outcome, std::uint32_t>> outcomes;
};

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
