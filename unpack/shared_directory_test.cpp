// Files at an entry's name in shared directories such as /tmp: sorvel
// writes into an existing file there only when it is the user's own or the
// directory owner's (another user could have planted it); filpac replaces
// files by renaming, which the kernel's sticky rule decides for it. Each
// case makes a directory and a file of chosen owners, then runs the tool,
// as root or as another user, in that directory.
#include "testing/archive_writer.h"
#include "testing/program_for_other_user.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

#ifdef _WIN32
// Windows has no owners by user id, no sticky rule and no root to give a
// file to another user.
constexpr const char* kNoOwners =
    "the rules of shared directories are those of user ids, sticky bits and root, which Windows "
    "has not";
TEST(SharedDirectoryTest, SorvelWritesOnlyTheUsersOrTheDirectoryOwnersFile) {
  GTEST_SKIP() << kNoOwners;
}
TEST(SharedDirectoryTest, FilpacReplacesWhatTheStickyRuleLetsItRename) {
  GTEST_SKIP() << kNoOwners;
}
#else
using test::ArchiveWriter;
using test::expectRun;
using test::RunOptions;
using test::TempDir;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 65533;

struct SharedCase {
  const char* label;
  mode_t directoryMode;
  uid_t directoryOwner;
  uid_t fileOwner;
  uid_t runAs; // root runs the tool directly, anyone else through setpriv
  bool written;
};

std::string describe(const SharedCase& c) {
  char text[160];
  std::snprintf(text, sizeof text, "%s: directory %04o of %u, file of %u, run as %u", c.label,
                static_cast<unsigned>(c.directoryMode), static_cast<unsigned>(c.directoryOwner),
                static_cast<unsigned>(c.fileOwner), static_cast<unsigned>(c.runAs));
  return text;
}

class SharedDirectoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "giving the directory and the file to other users needs root";
    }
    // Every user must reach the scratch directories and read the archive.
    ASSERT_EQ(::chmod(inputs_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work_.path().c_str(), 0755), 0);
    archive_ = inputs_.file("a.pac");
    test::writeFile(archive_, ArchiveWriter().add("NAME", "data").build());
    ASSERT_EQ(::chmod(archive_.c_str(), 0644), 0);
  }

  // Makes the case's directory holding NAME ("earlier", writable by
  // everyone, so that only the rule decides); returns the directory.
  std::string prepare(const SharedCase& c) {
    const std::string directory = work_.file(std::to_string(made_++));
    EXPECT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const std::string file = directory + "/NAME";
    test::writeFile(file, "earlier");
    EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0) << std::strerror(errno);
    EXPECT_EQ(::chown(directory.c_str(), c.directoryOwner, c.directoryOwner), 0);
    EXPECT_EQ(::chmod(directory.c_str(), c.directoryMode), 0); // after chown, which clears bits
    return directory;
  }

  test::RunResult run(const SharedCase& c, const std::string& binary, std::vector<std::string> args,
                      const std::string& directory) {
    RunOptions options;
    options.cwd = directory;
    options.watchdogSeconds = 60;
    if (c.runAs == kRoot) {
      options.args = std::move(args);
      return test::runProgram(binary, options);
    }
    const std::string id = std::to_string(c.runAs);
    const std::string& program = binary == FILPAC_BINARY ? test::filpacForOtherUser() : binary;
    options.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return test::runProgram(kSetpriv, options);
  }

  static bool haveSetpriv() { return ::access(kSetpriv, X_OK) == 0; }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  TempDir inputs_;
  TempDir work_;
  std::string archive_;
  int made_ = 0;
};

const std::string kRow =
    test::kTableTop + "| 0x000030 |     4 | NAME" + std::string(9, '\0') + " |\n";

TEST_F(SharedDirectoryTest, SorvelWritesOnlyTheUsersOrTheDirectoryOwnersFile) {
  const SharedCase cases[] = {
      {"the directory owner's file", 01777, kNobody, kNobody, kRoot, true},
      {"the directory owner's file, for a third user", 01777, kOther, kOther, kNobody, true},
      {"sticky but not world-writable: not shared", 01755, kRoot, kNobody, kRoot, true},
      {"world-writable but not sticky: not shared", 00777, kRoot, kNobody, kRoot, true},
      {"the user's own file, the directory another's", 01777, kNobody, kRoot, kRoot, true},
      {"the user's own file, as another user", 01777, kRoot, kNobody, kNobody, true},
      {"a third user's file", 01777, kOther, kNobody, kRoot, false},
      {"a third user's file, as another user", 01777, kRoot, kOther, kNobody, false},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(describe(c));
    if (c.runAs != kRoot && !haveSetpriv()) {
      GTEST_SKIP() << "no /usr/bin/setpriv to run as another user";
    }
    const std::string directory = prepare(c);
    const test::RunResult result = run(c, SORVEL_BINARY, {archive_}, directory);
    if (c.written) {
      expectRun(result, kRow + test::kBorderLine);
      EXPECT_EQ(test::readFile(directory + "/NAME"), "data");
    } else {
      expectRun(result,
                kRow + "catch Cannot open or create file 'NAME" + std::string(9, '\0') + "'\n", "",
                1);
      EXPECT_EQ(test::readFile(directory + "/NAME"), "earlier");
    }
    struct stat status {};
    ASSERT_EQ(::stat((directory + "/NAME").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.fileOwner) << "the file keeps its owner";
  }
}

TEST_F(SharedDirectoryTest, FilpacReplacesWhatTheStickyRuleLetsItRename) {
  if (!haveSetpriv()) {
    GTEST_SKIP() << "no /usr/bin/setpriv to run as another user: root may rename anything";
  }
  // A rename over a file in a sticky directory needs the user to own the
  // file or the directory; root always may.
  const SharedCase cases[] = {
      {"the user's own file, the directory root's", 01777, kRoot, kNobody, kNobody, true},
      {"the directory is the user's", 01777, kNobody, kRoot, kNobody, true},
      {"another user's file", 01777, kRoot, kOther, kNobody, false},
      {"the directory owner's file", 01777, kOther, kOther, kNobody, false},
      {"another user's file, not sticky", 00777, kRoot, kOther, kNobody, true},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(describe(c));
    const std::string directory = prepare(c);
    const test::RunResult result =
        run(c, FILPAC_BINARY, {"extract", "--overwrite", archive_}, directory);
    if (c.written) {
      expectRun(result, "");
      EXPECT_EQ(test::readFile(directory + "/NAME"), "data");
    } else {
      expectRun(result, "", "filpac: NAME: cannot write: Operation not permitted\n", 1);
      EXPECT_EQ(test::readFile(directory + "/NAME"), "earlier");
    }
    EXPECT_EQ(test::listDirectory(directory), std::vector<std::string>{"NAME"})
        << "no temporary left";
  }
}
#endif

} // namespace
} // namespace sorvel
