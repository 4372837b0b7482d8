// The permission bits of every file the tools create: 0666 less the umask,
// whichever way the file is written (sorvel from memory, from the archive's
// file, or staged by a worker thread and named later; filpac extract
// through a temporary; filpac create's archive).
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/skipped_test.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sorvel {
namespace {

#ifdef _WIN32
SORVEL_SKIPPED_TEST(FileModeTest, NewFilesGetTheirModeFromTheUmask,
                    "Windows has no permission bits or umask: a new file takes its directory's "
                    "permissions")
#else

using test::ArchiveWriter;
using test::patterned;
using test::TempDir;

constexpr std::uint32_t kMiB = std::uint32_t{1} << 20;

mode_t permissionsOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Runs `command` through the shell under `umask`; returns its status.
int runUnderUmask(mode_t umask, const std::string& command, const std::string& cwd) {
  test::RunOptions options;
  char setting[16];
  std::snprintf(setting, sizeof setting, "umask %03o", static_cast<unsigned>(umask));
  options.args = {"-c", std::string(setting) + " && " + command};
  options.cwd = cwd;
  options.watchdogSeconds = 120;
  const test::RunResult result = test::runProgram("/bin/sh", options);
  EXPECT_EQ(result.err, "") << command;
  return result.status;
}

TEST(FileModeTest, NewFilesGetTheirModeFromTheUmask) {
  TempDir inputs;
  const std::string small = inputs.file("small.pac");
  test::writeFile(small, ArchiveWriter().add("MEMORY", "held in memory").build());
  // Over 1 MiB: read from its file; two large entries are staged.
  const std::string big = inputs.file("big.pac");
  test::writeFile(big, ArchiveWriter()
                           .add("WINDOW", "from the window")
                           .add("STAGED1", patterned(kMiB + 1, 1))
                           .add("STAGED2", patterned(kMiB + 2, 2))
                           .add("COPIED", patterned(100 << 10, 3))
                           .build());
  const std::string quoted = "'" + small + "' '" + big + "'";
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << umask);
    const mode_t expected = 0666 & ~umask;
    TempDir work;
    ASSERT_EQ(runUnderUmask(umask, "'" + std::string(SORVEL_BINARY) + "' " + quoted + " >/dev/null",
                            work.path()),
              0);
    const std::string filpac = "'" + std::string(FILPAC_BINARY) + "'";
    ASSERT_EQ(runUnderUmask(umask,
                            filpac + " extract -C filpac '" + small + "' && " + filpac +
                                " extract -C filpac '" + big + "' && " + filpac +
                                " create created.pac MEMORY COPIED",
                            work.path()),
              0);
    for (const char* name : {"MEMORY", "WINDOW", "STAGED1", "STAGED2", "COPIED"}) {
      EXPECT_EQ(permissionsOf(work.file(name)), expected) << "sorvel: " << name;
      EXPECT_EQ(permissionsOf(work.file("filpac/") + name), expected) << "filpac: " << name;
    }
    EXPECT_EQ(permissionsOf(work.file("created.pac")), expected) << "filpac create";
    EXPECT_EQ(test::listDirectory(work.file("filpac")).size(), 5u);
  }
}

#endif

} // namespace
} // namespace sorvel
