// Names that differ only in case: where the file systems ignore case
// (Windows) they are one file, and the later entry wins as for equal names;
// elsewhere each is a file of its own.
#include "common/case_folding.h"
#include "extraction/extraction.h"
#include "filpac/archive_source.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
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
    outcomes[report.index] = report.outcome;
    return true;
  }
  void archiveEnded(std::uint32_t, std::string_view) override {}
  std::map<std::uint32_t, Outcome> outcomes;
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
    EXPECT_EQ(observed.outcomes[0], Outcome::kSuperseded);
    EXPECT_EQ(observed.outcomes[1], Outcome::kSuperseded);
    EXPECT_EQ(observed.outcomes[2], Outcome::kWritten);
    EXPECT_EQ(observed.outcomes[3], Outcome::kWritten);
    EXPECT_EQ(target.list(), (std::vector<std::string>{"NOTES.TXT", "\xC3\xA9t\xC3\xA9"}));
  } else {
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(observed.outcomes[i], Outcome::kWritten) << "entry " << i;
    }
    EXPECT_EQ(target.list(), (std::vector<std::string>{"NOTES.TXT", "Notes.txt",
                                                       "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(readFile(target.file("Notes.txt")), "first");
  }
  EXPECT_EQ(readFile(target.file("NOTES.TXT")), "second");
  EXPECT_EQ(readFile(target.file("\xC3\xA9t\xC3\xA9")), "later");
}

} // namespace
} // namespace filpac::extraction
