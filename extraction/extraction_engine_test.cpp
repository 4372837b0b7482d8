// The engine's guarantees on each way it takes the data: an archive held in
// memory, one read by offset through the window and the kernel copies, and
// one whose entries are staged by worker threads into unnamed files. The
// reading sizes are lowered so that a small archive takes the latter two.
// Whatever the way, the same files must result: nothing written through a
// link or into a FIFO, nothing over a directory, the policy's choice at a
// taken name, the later of two equal names, and no temporary left.
#include "extraction/extraction.h"

#include "archive/archive_image.h"
#include "filpac/archive_source.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filpac::extraction {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Files = std::map<std::string, std::string>;

struct BuiltInSizesAfterwards {
  ~BuiltInSizesAfterwards() { sorvel::test::setReadingSizes({}); }
};

class Recorder : public Observer {
public:
  bool report(const Report& report) override {
    outcomes[report.index] = report.outcome;
    return true;
  }
  void archiveEnded(std::uint32_t, std::string_view) override { ended = true; }
  std::map<std::uint32_t, Outcome> outcomes;
  bool ended = false;
};

std::string bytesOf(char fill, std::size_t size) {
  std::string bytes(size, fill);
  for (std::size_t i = 0; i < size; i += 97) {
    bytes[i] = static_cast<char>(i >> 3);
  }
  return bytes;
}

// Regular files with their bytes; anything else by its kind.
Files contents(const std::string& directory) {
  Files files;
  for (const std::string& name : sorvel::test::listDirectory(directory)) {
    struct stat status {};
    EXPECT_EQ(::lstat((directory + "/" + name).c_str(), &status), 0) << name;
    files[name] = S_ISREG(status.st_mode)    ? readFile(directory + "/" + name)
                  : S_ISLNK(status.st_mode)  ? "<link>"
                  : S_ISFIFO(status.st_mode) ? "<fifo>"
                  : S_ISDIR(status.st_mode)  ? "<directory>"
                                             : "<other>";
  }
  return files;
}

TEST(ExtractionEngineTest, EveryWayToTheDataKeepsEveryRule) {
  const BuiltInSizesAfterwards restore;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"NEW1", bytesOf('a', 3000)},
      {"FILE", bytesOf('b', 5000)},
      {"LINK", bytesOf('c', 4000)},
      {"DUP", bytesOf('d', 2000)},
      {"FIFO", bytesOf('e', 6000)},
      {"DIR", bytesOf('f', 2500)},
      {"EMPTY", ""},
      {"DUP", bytesOf('g', 7000)},
      {"NEW2", bytesOf('h', 1)},
  };
  ArchiveWriter writer;
  for (const auto& [name, data] : entries) {
    writer.add(name, data);
  }
  const std::string archiveBytes = writer.build();

  struct Way {
    const char* what;
    sorvel::test::ReadingSizes sizes;
  };
  const Way ways[] = {
      {"held in memory", {}},
      {"read by offset through the window",
       {.readWholeUpTo = 16,
        .windowEntry = 2048,
        .window = 4096,
        .firstWindow = 2048,
        .stagedFrom = 1u << 30,
        .stagedFromInMemory = 1u << 30}},
      {"staged by worker threads", {.readWholeUpTo = 16, .stagedFrom = 2, .stagedFromInMemory = 2}},
  };
  struct Policed {
    Policy policy;
    Files after; // besides NEW1, NEW2, DUP, EMPTY and DIR
    std::vector<Outcome> outcomes;
  };
  const Files userFiles = {{"FILE", "the user's"}, {"LINK", "<link>"}, {"FIFO", "<fifo>"}};
  const Policed policies[] = {
      {Policy::kNoClobber,
       userFiles,
       {Outcome::kWritten, Outcome::kKept, Outcome::kKept, Outcome::kSuperseded, Outcome::kKept,
        Outcome::kKept, Outcome::kWritten, Outcome::kWritten, Outcome::kWritten}},
      {Policy::kSkipExisting,
       userFiles,
       {Outcome::kWritten, Outcome::kKept, Outcome::kKept, Outcome::kSuperseded, Outcome::kKept,
        Outcome::kKept, Outcome::kWritten, Outcome::kWritten, Outcome::kWritten}},
      {Policy::kOverwrite,
       {{"FILE", entries[1].second}, {"LINK", entries[2].second}, {"FIFO", entries[4].second}},
       {Outcome::kWritten, Outcome::kReplaced, Outcome::kReplaced, Outcome::kSuperseded,
        Outcome::kReplaced, Outcome::kKept, Outcome::kWritten, Outcome::kWritten,
        Outcome::kWritten}},
  };
  for (const Way& way : ways) {
    for (const Policed& policed : policies) {
      SCOPED_TRACE(std::string(way.what) + ", policy " +
                   std::to_string(static_cast<int>(policed.policy)));
      sorvel::test::setReadingSizes(way.sizes);
      const TempDir inputs;
      const TempDir target;
      writeFile(inputs.file("a.pac"), archiveBytes);
      writeFile(inputs.file("outside"), "outside");
      writeFile(target.file("FILE"), "the user's");
      ASSERT_EQ(::symlink(inputs.file("outside").c_str(), target.file("LINK").c_str()), 0);
      ASSERT_EQ(::mkfifo(target.file("FIFO").c_str(), 0600), 0);
      ASSERT_EQ(::mkdir(target.file("DIR").c_str(), 0700), 0);

      const LoadedArchive archive = loadArchive(inputs.file("a.pac"));
      EXPECT_EQ(archive.image.wholeInMemory(), way.sizes.readWholeUpTo == 0);
      const Directory directory = readDirectory(archive.bytes());
      std::vector<std::uint32_t> chosen;
      for (std::uint32_t i = 0; i < directory.entries.size(); ++i) {
        chosen.push_back(i);
      }
      const Source source{archive.length(), directory.entries, nullptr, &archive.image};
      const sorvel::UniqueFd targetFd = openTarget(target.path(), Missing::kFail);
      Request request;
      request.chosen = chosen;
      request.policy = policed.policy;
      request.target = [&] { return targetFd.get(); };
      Recorder recorder;
      EXPECT_EQ(extract(source, request, recorder), End::kCompleted);
      EXPECT_FALSE(recorder.ended);
      for (std::uint32_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(recorder.outcomes[i], policed.outcomes[i]) << "entry " << i;
      }
      Files expected = policed.after;
      expected["NEW1"] = entries[0].second;
      expected["NEW2"] = entries[8].second;
      expected["DUP"] = entries[7].second; // the later of the two
      expected["EMPTY"] = "";
      expected["DIR"] = "<directory>";
      // Exactly these names: no temporary is left, and nothing outside
      // was written through the link.
      EXPECT_EQ(contents(target.path()), expected);
      EXPECT_EQ(readFile(inputs.file("outside")), "outside");
    }
  }
}

} // namespace
} // namespace filpac::extraction
