// Whole-binary tests of runs stopped by SIGINT, SIGTERM and SIGHUP: the
// process ends by the signal it got, and leaves no temporary file, hidden
// or half-written, beside what it writes. The signal is raised by the fault
// shim at one chosen call (the Nth data write, or the rename of a
// temporary), so every case stops at the same point every time; the shim
// also takes unnamed files away, so that the named temporaries are used.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/shim_environment.h"
#include "testing/skipped_test.h"
#include "testing/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace filpac {
namespace {

#ifdef _WIN32
// The signals are raised by the fault library at a chosen call.
constexpr const char* kNoSignals =
    "the signals are raised by the fault library, preloaded with LD_PRELOAD, and Windows has "
    "neither (its console's Ctrl+C is no signal one process sends another)";
SORVEL_SKIPPED_TEST(InterruptTest, EndsByTheSignalAndLeavesNoTemporary, kNoSignals)
SORVEL_SKIPPED_TEST(InterruptTest, AnIgnoredSignalStaysIgnored, kNoSignals)
#else

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Files = std::map<std::string, std::string>;

// What a directory holds: each regular file with its bytes, anything else
// as "<other>".
Files contents(const std::string& directory) {
  Files files;
  for (const std::string& name : sorvel::test::listDirectory(directory)) {
    struct stat status {};
    const std::string path = directory + "/" + name;
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      files[name] = readFile(path);
    } else {
      files[name] = "<other>";
    }
  }
  return files;
}

const std::string kNewArchive = ArchiveWriter().add("A.TXT", "new A").add("B.TXT", "new B").build();
const std::string kOldArchive = ArchiveWriter().add("OLD", "old archive").build();
const Files kInputs = {{"A.TXT", "new A"}, {"B.TXT", "new B"}};

// Every run is one of these, with the signal raised at `point`, the
// `count`th call there. `before` is what the directory the run writes into
// holds before it, `after` what it must hold once the run is stopped.
struct Case {
  const char* what;
  std::vector<std::string> args;
  bool unnamedFiles; // false: O_TMPFILE fails, as on file systems without
  const char* point;
  int count;
  Files before;
  Files after;
};

const std::vector<Case>& cases() {
  const Files oldA = {{"A.TXT", "old A"}};
  const Files newA = {{"A.TXT", "new A"}};
  static const std::vector<Case> all = {
      // extract: into out/, from e.pac (A.TXT, then B.TXT)
      {"extract --overwrite, stopped while A is written",
       {"extract", "--overwrite", "-C", "out", "e.pac"},
       true,
       "write",
       1,
       oldA,
       oldA},
      {"extract --overwrite, stopped as A takes its name: A is complete, B is not started",
       {"extract", "--overwrite", "-C", "out", "e.pac"},
       true,
       "rename",
       1,
       oldA,
       newA},
      {"extract --overwrite, named temporaries, stopped while A is written",
       {"extract", "--overwrite", "-C", "out", "e.pac"},
       false,
       "write",
       1,
       oldA,
       oldA},
      {"extract --overwrite, named temporaries, stopped as A takes its name",
       {"extract", "--overwrite", "-C", "out", "e.pac"},
       false,
       "rename",
       1,
       oldA,
       newA},
      {"extract, named temporaries, stopped while B is written",
       {"extract", "-C", "out", "e.pac"},
       false,
       "write",
       2,
       {},
       newA},
      // A new file is created under its own name and written there: the
      // one in work when the signal comes is removed.
      {"extract, stopped while B is written under its name: A is complete, B is removed",
       {"extract", "-C", "out", "e.pac"},
       true,
       "write",
       2,
       {},
       newA},
      // A signal that comes while B's name is being created waits until
      // it is known whether the name was created: a file that stood there
      // is not the run's to remove, a new empty one is.
      {"extract, stopped while B's name is created over a file of the user's",
       {"extract", "-C", "out", "e.pac"},
       true,
       "create",
       2,
       {{"B.TXT", "the user's B"}},
       {{"A.TXT", "new A"}, {"B.TXT", "the user's B"}}},
      {"extract, stopped while B's name is created",
       {"extract", "-C", "out", "e.pac"},
       true,
       "create",
       2,
       {},
       newA},
      // create: out.pac from A.TXT and B.TXT, in the working directory
      {"create, stopped while the directory is written",
       {"create", "out.pac", "A.TXT", "B.TXT"},
       true,
       "write",
       1,
       {},
       {}},
      {"create -f, stopped while the data is written",
       {"create", "-f", "out.pac", "A.TXT", "B.TXT"},
       true,
       "write",
       2,
       {{"out.pac", kOldArchive}},
       {{"out.pac", kOldArchive}}},
      {"create -f, stopped as the complete archive takes its name",
       {"create", "-f", "out.pac", "A.TXT", "B.TXT"},
       true,
       "rename",
       1,
       {{"out.pac", kOldArchive}},
       {{"out.pac", kNewArchive}}},
      {"create, named temporary, stopped while the data is written",
       {"create", "out.pac", "A.TXT", "B.TXT"},
       false,
       "write",
       2,
       {},
       {}},
      {"create -f, named temporary, stopped while the directory is written",
       {"create", "-f", "out.pac", "A.TXT", "B.TXT"},
       false,
       "write",
       1,
       {{"out.pac", kOldArchive}},
       {{"out.pac", kOldArchive}}},
      {"create -f, named temporary, stopped as it takes the archive's name",
       {"create", "-f", "out.pac", "A.TXT", "B.TXT"},
       false,
       "rename",
       1,
       {{"out.pac", kOldArchive}},
       {{"out.pac", kNewArchive}}},
  };
  return all;
}

class InterruptTest : public ::testing::Test {
protected:
  // The environment that has the shim raise `signalNumber`.
  static std::vector<std::string> shim(const Case& c, int signalNumber) {
    std::vector<std::string> variables = {"SORVEL_SHIM_RAISE=" + std::to_string(signalNumber) +
                                          "," + c.point + "," + std::to_string(c.count)};
    if (!c.unnamedFiles) {
      variables.push_back("SORVEL_SHIM_NO_TMPFILE=1");
    }
    return sorvel::test::shimEnvironment(std::move(variables));
  }

  // Sets up the working directory for `c`; returns the directory the run
  // writes into.
  std::string setUp(const TempDir& work, const Case& c) {
    const bool extract = c.args.front() == "extract";
    writeFile(work.file("e.pac"), kNewArchive);
    const std::string target = extract ? work.file("out") : work.path();
    if (extract) {
      EXPECT_EQ(::mkdir(target.c_str(), 0755), 0);
    } else {
      for (const auto& [name, bytes] : kInputs) {
        writeFile(work.file(name), bytes);
      }
    }
    for (const auto& [name, bytes] : c.before) {
      writeFile(target + "/" + name, bytes);
    }
    return target;
  }

  // What the target directory must hold at the end.
  static Files expected(const Case& c) {
    Files files = c.after;
    if (c.args.front() != "extract") {
      files.insert(kInputs.begin(), kInputs.end());
      files["e.pac"] = kNewArchive;
    }
    return files;
  }
};

TEST_F(InterruptTest, EndsByTheSignalAndLeavesNoTemporary) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(signalNumber));
      const TempDir work;
      const std::string target = setUp(work, c);
      RunOptions options;
      options.args = c.args;
      options.cwd = work.path();
      options.environment = shim(c, signalNumber);
      const RunResult result = sorvel::test::runProgram(FILPAC_BINARY, options);
      EXPECT_EQ(result.signal, signalNumber);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(contents(target), expected(c));
    }
  }
}

// A signal the process was started with ignored (nohup, a background job
// of a shell without job control) stays ignored: the run goes on to its end.
TEST_F(InterruptTest, AnIgnoredSignalStaysIgnored) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(signalNumber));
      const TempDir work;
      const std::string target = setUp(work, c);
      std::string script = "trap '' " + std::to_string(signalNumber) + "; exec env";
      for (const std::string& variable : shim(c, signalNumber)) {
        script += " '" + variable + "'";
      }
      script += " \"$0\" \"$@\"";
      RunOptions options;
      options.args = {"-c", script, FILPAC_BINARY};
      options.args.insert(options.args.end(), c.args.begin(), c.args.end());
      options.cwd = work.path();
      const RunResult result = sorvel::test::runProgram("/bin/sh", options);
      // Without --overwrite, a file of the user's at B.TXT stays.
      const bool keepsB = c.args.at(1) != "--overwrite" && c.before.contains("B.TXT");
      sorvel::test::expectRun(
          result, "", keepsB ? "filpac: B.TXT: exists, not replaced (use --overwrite)\n" : "",
          keepsB ? 1 : 0);
      Files complete = expected(c);
      if (c.args.front() == "extract") {
        complete = {{"A.TXT", "new A"}, {"B.TXT", keepsB ? c.before.at("B.TXT") : "new B"}};
      } else {
        complete["out.pac"] = kNewArchive;
      }
      EXPECT_EQ(contents(target), complete);
    }
  }
}

#endif

} // namespace
} // namespace filpac

namespace filpac {
namespace {

#ifdef _WIN32
SORVEL_SKIPPED_TEST(InterruptWithManyEntriesTest, LeavesOnlyCompleteFiles, kNoSignals)
#else
// With many small entries a second thread writes some of them ahead; a
// signal that comes at any point must still leave only complete files of
// the archive's entries (the one in work on either thread removed), a file
// of the user's as it was, and no temporary.
TEST(InterruptWithManyEntriesTest, LeavesOnlyCompleteFiles) {
  std::map<std::string, std::string> entries;
  ArchiveWriter writer;
  for (int i = 0; i < 1200; ++i) {
    const std::string name = std::string("E").append(std::to_string(i));
    const std::string data(static_cast<std::size_t>(1 + (i * 53) % 700),
                           static_cast<char>('a' + i % 26));
    entries[name] = data;
    writer.add(name, data);
  }
  const std::string archive = writer.build();
  for (const char* point : {"create,300", "create,301", "write,290", "write,555", "create,1100"}) {
    SCOPED_TRACE(point);
    const TempDir work;
    writeFile(work.file("e.pac"), archive);
    ASSERT_EQ(::mkdir(work.file("out").c_str(), 0755), 0);
    writeFile(work.file("out/E299"), "the user's");
    RunOptions options;
    options.args = {"extract", "-C", "out", "e.pac"};
    options.cwd = work.path();
    options.environment = sorvel::test::shimEnvironment(
        {"SORVEL_SHIM_RAISE=" + std::to_string(SIGTERM) + "," + point});
    const RunResult result = sorvel::test::runProgram(FILPAC_BINARY, options);
    EXPECT_EQ(result.signal, SIGTERM);
    // The run may have reached the user's file before the signal.
    EXPECT_TRUE(result.err == "" ||
                result.err == "filpac: E299: exists, not replaced (use --overwrite)\n")
        << result.err;
    const Files left = contents(work.file("out"));
    EXPECT_EQ(left.at("E299"), "the user's");
    for (const auto& [name, bytes] : left) {
      if (name != "E299") {
        ASSERT_TRUE(entries.contains(name)) << name << " is not an entry's";
        EXPECT_TRUE(bytes == entries.at(name)) << name << " is not complete";
      }
    }
  }
}

#endif

} // namespace
} // namespace filpac
