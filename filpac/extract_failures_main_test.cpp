// Whole-binary tests of filpac extract when writing fails: a full disk and
// a file size limit leave no half-written file.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::Names;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::TempDir;
using FilpacTest = sorvel::test::FilpacRunTest;

// The temporary that met the full disk goes; the entries before and after it
// are written whole.
TEST_F(FilpacTest, AFullDiskLeavesNoHalfWrittenFile) {
  const sorvel::test::MountNamespace& mountNamespace = sorvel::test::mountNamespace();
  const std::string& unshare = mountNamespace.prefix;
  if (unshare.empty()) {
    GTEST_SKIP() << "no mount namespace: " << mountNamespace.refusals;
  }
  const std::string small(10000, 's');
  const std::string big(200000, 'b');
  const std::string a = input(
      "a.pac", ArchiveWriter().add("SMALL", small).add("BIG", big).add("AFTER", "after").build());
  TempDir mount;
  TempDir copy;
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs '" + mount.path() + "' && '" + FILPAC_BINARY +
      "' extract -v -C '" + mount.path() + "' '" + a + "' > '" + copy.file("stdout") + "' 2> '" +
      copy.file("stderr") + "'; echo \\$? > '" + copy.file("status") + "'; ls -A '" + mount.path() +
      "' > '" + copy.file("files") + "'; cp '" + mount.path() + "/SMALL' '" + copy.path() + "'";
  ASSERT_EQ(::system((unshare + " sh -c \"" + script + "\"").c_str()), 0);
  EXPECT_EQ(readFile(copy.file("stdout")), "SMALL\nAFTER\n");
  EXPECT_EQ(readFile(copy.file("stderr")), "filpac: BIG: cannot write: No space left on device\n");
  EXPECT_EQ(readFile(copy.file("status")), "1\n");
  EXPECT_EQ(readFile(copy.file("files")), "AFTER\nSMALL\n");
  EXPECT_EQ(readFile(copy.file("SMALL")), small);
}

TEST_F(FilpacTest, AFileSizeLimitLeavesNoHalfWrittenFile) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("SMALL", "small")
                                           .add("BIG", std::string(100000, 'b'))
                                           .add("AFTER", "after")
                                           .build());
  RunOptions options = inWork({"extract", a});
  options.fileSize = 65536;
  SORVEL_SKIP_UNLESS_RUNNABLE(options);
  expectLeft(runWith(options), {.err = "filpac: BIG: cannot write: File too large\n",
                                .status = 1,
                                .files = Names{"AFTER", "SMALL"},
                                .contents = {{"SMALL", "small"}, {"AFTER", "after"}}});
}

} // namespace
} // namespace filpac
