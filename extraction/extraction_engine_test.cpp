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
#include "testing/special_files.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <tuple>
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
    const std::string kind = sorvel::test::kindAt(directory + "/" + name);
    files[name] = kind == "<file>" ? readFile(directory + "/" + name) : kind;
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
  // Where a link or a FIFO cannot be made (Windows), its name is free and
  // its entry written there; the rest of the table still runs.
  std::set<std::string> missing;
  for (const Way& way : ways) {
    for (Policed policed : policies) {
      SCOPED_TRACE(std::string(way.what) + ", policy " +
                   std::to_string(static_cast<int>(policed.policy)));
      sorvel::test::setReadingSizes(way.sizes);
      const TempDir inputs;
      const TempDir target;
      writeFile(inputs.file("a.pac"), archiveBytes);
      writeFile(inputs.file("outside"), "outside");
      writeFile(target.file("FILE"), "the user's");
      for (const auto& [name, index, why] :
           {std::tuple{"LINK", 2u,
                       sorvel::test::symbolicLinkOrWhyNot(inputs.file("outside"), target.file("LINK"))},
            std::tuple{"FIFO", 4u, sorvel::test::makeFifoAt(target.file("FIFO"))}}) {
        if (!why.empty()) {
          missing.insert(why);
          policed.after[name] = entries[index].second;
          policed.outcomes[index] = Outcome::kWritten;
        }
      }
      ASSERT_EQ(sorvel::test::makeDirectory(target.file("DIR")), 0);

      const LoadedArchive archive = loadArchive(inputs.file("a.pac"));
      EXPECT_EQ(archive.image.wholeInMemory(), way.sizes.readWholeUpTo == 0);
      const DirectoryView directory = viewDirectory(archive.bytes());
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
  if (!missing.empty()) {
    std::string reasons;
    for (const std::string& why : missing) {
      reasons.append(reasons.empty() ? "" : "; ").append(why);
    }
    GTEST_SKIP() << "a link or FIFO at an entry's name was not tried: " << reasons;
  }
}

} // namespace
} // namespace filpac::extraction

namespace filpac::extraction {
namespace {

// Many small entries: a second thread writes every other block of them
// ahead. The outcomes, the files and what a stopped or failed run leaves
// must be those of a run on one thread.
class ManyEntriesTest : public ::testing::Test {
protected:
  static constexpr std::uint32_t kEntries = 1500;

  void SetUp() override {
    names_.clear();
    data_.clear();
    ArchiveWriter writer;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      names_.push_back(std::string("F").append(std::to_string(i)));
      data_.push_back(bytesOf(static_cast<char>('a' + i % 26), 1 + (i * 37) % 300));
    }
    // The later of two equal names, both in blocks of the second thread.
    names_[700] = names_[300];
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      writer.add(names_[i], data_[i]);
    }
    writeFile(inputs_.file("a.pac"), writer.build());
  }

  struct Run {
    End end;
    std::map<std::uint32_t, Outcome> outcomes;
  };

  // Extracts every entry, the archive read by offset, stopping after entry
  // `stopAfter` when given.
  Run run(Policy policy, std::uint32_t stopAfter = UINT32_MAX, std::uint32_t cutAt = 0) {
    const BuiltInSizesAfterwards restore;
    sorvel::test::setReadingSizes({.readWholeUpTo = 16});
    const LoadedArchive archive = loadArchive(inputs_.file("a.pac"));
    if (cutAt != 0) {
      // The archive shrinks after it was opened: the entries from `cutAt`
      // on lie beyond its end.
      EXPECT_EQ(::truncate(inputs_.file("a.pac").c_str(),
                           static_cast<off_t>(archive.image.bytes().size() + offsetOf(cutAt))),
                0);
    }
    const DirectoryView directory = viewDirectory(archive.bytes());
    const Source source{archive.length(), directory.entries, nullptr, &archive.image};
    const sorvel::UniqueFd targetFd = openTarget(target_.path(), Missing::kFail);
    Request request;
    request.everyEntry = true;
    request.policy = policy;
    request.target = [&] { return targetFd.get(); };
    class Stopper : public Observer {
    public:
      explicit Stopper(std::uint32_t after) : after_(after) {}
      bool report(const Report& report) override {
        outcomes[report.index] = report.outcome;
        return report.index != after_;
      }
      void archiveEnded(std::uint32_t index, std::string_view) override { endedAt = index; }
      std::map<std::uint32_t, Outcome> outcomes;
      std::uint32_t endedAt = UINT32_MAX;

    private:
      std::uint32_t after_;
    } observer(stopAfter);
    const End end = extract(source, request, observer);
    if (cutAt != 0) {
      EXPECT_EQ(observer.endedAt, cutAt);
    }
    return {end, observer.outcomes};
  }

  // Where the data of entry `i` starts, less the header and directory.
  std::uint32_t offsetOf(std::uint32_t i) const {
    std::uint32_t offset = 0;
    for (std::uint32_t j = 0; j < i; ++j) {
      offset += static_cast<std::uint32_t>(data_[j].size());
    }
    return offset;
  }

  // The files entries [0, end) leave, given what stood in the target.
  Files expectedUpTo(std::uint32_t end, const Files& stood, Policy policy) const {
    Files files = stood;
    for (std::uint32_t i = 0; i < end; ++i) {
      if (i == 300) {
        continue; // superseded by 700, whether or not the run reaches it
      }
      if (policy != Policy::kOverwrite && stood.contains(names_[i])) {
        continue;
      }
      files[names_[i]] = data_[i];
    }
    return files;
  }

  // Names the files that differ, rather than printing them all.
  static void expectFiles(const Files& actual, const Files& expected) {
    for (const auto& [name, bytes] : actual) {
      const auto found = expected.find(name);
      EXPECT_TRUE(found != expected.end()) << name << " is left";
      EXPECT_TRUE(found == expected.end() || found->second == bytes) << name << " differs";
    }
    for (const auto& [name, bytes] : expected) {
      EXPECT_TRUE(actual.contains(name)) << name << " is missing";
    }
  }

  TempDir inputs_;
  TempDir target_;
  std::vector<std::string> names_;
  std::vector<std::string> data_;
};

TEST_F(ManyEntriesTest, WritesWhatOneThreadWrites) {
  for (const Policy policy : {Policy::kNoClobber, Policy::kOverwrite}) {
    SCOPED_TRACE(static_cast<int>(policy));
    for (const std::string& name : sorvel::test::listDirectory(target_.path())) {
      ASSERT_EQ(::unlink(target_.file(name).c_str()), 0);
    }
    // Files of the user's in blocks of both threads.
    const Files stood = {{"F5", "user 5"}, {"F260", "user 260"}, {"F1000", "user 1000"}};
    for (const auto& [name, bytes] : stood) {
      writeFile(target_.file(name), bytes);
    }
    const Run result = run(policy);
    EXPECT_EQ(result.end, End::kCompleted);
    ASSERT_EQ(result.outcomes.size(), kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      const Outcome expected = i == 300                       ? Outcome::kSuperseded
                               : !stood.contains(names_[i])   ? Outcome::kWritten
                               : policy == Policy::kOverwrite ? Outcome::kReplaced
                                                              : Outcome::kKept;
      EXPECT_EQ(result.outcomes.at(i), expected) << "entry " << i;
    }
    expectFiles(contents(target_.path()), expectedUpTo(kEntries, stood, policy));
  }
}

TEST_F(ManyEntriesTest, AStoppedOrFailedRunLeavesNothingAfterItsLastEntry) {
  struct Case {
    const char* what;
    std::uint32_t stopAfter;
    std::uint32_t cutAt;
    End end;
    std::uint32_t filesUpTo; // the entries before this one are written
  };
  const Case cases[] = {
      {"stopped in a block of the run's own thread", 100, 0, End::kStopped, 101},
      {"stopped in a block of the second thread", 270, 0, End::kStopped, 271},
      {"the archive ended in a block of the second thread", UINT32_MAX, 400, End::kArchiveEnded,
       400},
      {"the archive ended in a block of the run's own thread", UINT32_MAX, 600, End::kArchiveEnded,
       600},
      // The second thread keeps the outcomes of its lead only, in slots
      // that its later blocks use again.
      {"stopped in the run's own block, the second thread's next one written into reused slots",
       1100, 0, End::kStopped, 1101},
      {"stopped in a block of the second thread whose slots are used again", 1300, 0, End::kStopped,
       1301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cutAt != 0 && sorvel::test::kOnWindows) {
      continue; // below
    }
    for (const std::string& name : sorvel::test::listDirectory(target_.path())) {
      ASSERT_EQ(::unlink(target_.file(name).c_str()), 0);
    }
    SetUp(); // the archive whole again
    const Run result = run(Policy::kNoClobber, c.stopAfter, c.cutAt);
    EXPECT_EQ(result.end, c.end);
    expectFiles(contents(target_.path()), expectedUpTo(c.filesUpTo, {}, Policy::kNoClobber));
  }
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "the stopped runs ran; an archive that is read cannot be cut on Windows, "
                    "which shares it for reading only";
  }
}

} // namespace
} // namespace filpac::extraction
