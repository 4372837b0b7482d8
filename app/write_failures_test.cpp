// Whole-binary tests of writes that fail: a close that reports an error, a
// short write under a file size limit, a full disk, and output files that
// are closed on every path.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#ifndef _WIN32
#include "testing/fault_shim_run.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
#ifndef _WIN32
using test::faultShimEnvironment;
#endif
using test::Names;
using test::nuls;
using test::RunOptions;
using test::TempDir;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, FailedCloseIsReported) {
#ifdef _WIN32
  GTEST_SKIP() << "the close fails through the preloaded fault library, which Windows cannot load";
#else
  // Of an extracted file: its data was handed over, but the file system
  // reports only at close that it was not stored.
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("KEPT", "kept")
                                           .add("CLOSEFAIL", "data")
                                           .add("NEVER", "not reached")
                                           .build());
  const std::string next = input("next.pac", ArchiveWriter().add("NEXT", "next").build());
  const std::string b = input("closefail.pac", ArchiveWriter().add("B", "b").build());
  const std::string nextListing = kTop + "| 0x000030 |     4 | NEXT" + nuls(9) + " |\n" + kBorder;
  expectRows({
      {.args = {a, next},
       .environment = faultShimEnvironment({"SORVEL_SHIM_FAIL_CLOSE=CLOSEFAIL"}),
       .out = kTop + "| 0x000070 |     4 | KEPT" + nuls(9) + " |\n" +
              "| 0x000074 |     4 | CLOSEFAIL" + nuls(4) + " |\n" +
              "catch unable to write to stream\n" + nextListing,
       .status = 1,
       .files = Names{"CLOSEFAIL", "KEPT", "NEXT"}},
      // Of the archive, once it is read: B is never written.
      {.args = {b, next},
       .environment = faultShimEnvironment({"SORVEL_SHIM_FAIL_CLOSE=closefail.pac"}),
       .out = "catch " + b + ": Input/output error\n" + nextListing,
       .status = 1,
       .files = Names{"CLOSEFAIL", "KEPT", "NEXT"}},
  });
#endif
}

// An archive for the runs where writing stops: SMALL fits, BIG does not,
// AFTER is never reached; `listing` is what such a run prints for it.
struct FillingArchive {
  FillingArchive() {
    for (int i = 0; i < 200000; ++i) {
      big.push_back(static_cast<char>('a' + i % 26));
    }
    bytes =
        ArchiveWriter().add("SMALL", small).add("BIG", big).add("AFTER", "never written").build();
  }
  std::string listing = kTop + "| 0x000070 | 10000 | SMALL" + nuls(8) + " |\n" +
                        "| 0x002780 | 200000 | BIG" + nuls(9) + "\x03 |\n" +
                        "catch unable to write to stream\n";
  std::string small = std::string(10000, 's');
  std::string big;
  std::string bytes;
};

TEST_F(BinaryTest, ShortWriteOfAnEntryIsAFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit for a child";
#else
  // Under a file size limit of 64 KiB the write of BIG stops short at the
  // limit and the continuation fails; the run goes on with the next archive.
  const FillingArchive filling;
  const std::string a = input("a.pac", filling.bytes);
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  RunOptions options = inWork({a, next});
  options.fileSize = rlim_t{64} << 10;
  expectLeft(
      runWith(options),
      {.out = filling.listing + kTop + "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder,
       .status = 1,
       .files = Names{"BIG", "N", "SMALL"},
       .contents = {
           {"SMALL", filling.small}, {"BIG", filling.big.substr(0, 64 << 10)}, {"N", "n"}}});
#endif
}

// Runs sorvel with its working directory on a tmpfs of 64 KiB, in a mount
// namespace of its own, and copies what it left into `copy`.
TEST_F(BinaryTest, FullDiskKeepsWhatFitAndGoesOn) {
  const test::MountNamespace& mountNamespace = test::mountNamespace();
  const std::string& unshare = mountNamespace.prefix;
  if (unshare.empty()) {
    GTEST_SKIP() << "no mount namespace: " << mountNamespace.refusals;
  }
  const FillingArchive filling;
  const std::string full = input("full.pac", filling.bytes);
  // The disk stays full, so the next archive lists an entry without data.
  const std::string next = input("next.pac", ArchiveWriter().addRecord("N", 0, 0).build());
  TempDir mount;
  TempDir copy;
  // "\\$?" reaches the inner shell as "$?": sorvel's own status.
  const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + mount.path() + "' && cd '" +
                             mount.path() + "' && '" + SORVEL_BINARY + "' '" + full + "' '" + next +
                             "' > '" + copy.file("stdout") + "'; echo \\$? > '" +
                             copy.file("status") + "'; mkdir '" + copy.file("files") + "'; cp * '" +
                             copy.file("files") + "'";
  ASSERT_EQ(::system((unshare + " sh -c \"" + script + "\"").c_str()), 0);

  EXPECT_EQ(test::readFile(copy.file("status")), "1\n");
  EXPECT_EQ(test::readFile(copy.file("stdout")),
            filling.listing + kTop + "| 0x000000 |     0 | N" + nuls(12) + " |\n" + kBorder);
  EXPECT_EQ(test::readFile(copy.file("files/SMALL")), filling.small);
  const std::string partial = test::readFile(copy.file("files/BIG"));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), filling.big.size());
  EXPECT_EQ(partial, filling.big.substr(0, partial.size()));
  EXPECT_FALSE(std::filesystem::exists(copy.file("files/AFTER")));
}

TEST_F(BinaryTest, EveryOutputFileIsClosedEvenWhenItsEntryFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no descriptor limit for a child";
#else
  // Each run opens the file at the name, then refuses it (a second link).
  // With 32 descriptors, one left open per path would exhaust them quickly.
  test::writeFile(work_.file("X"), "linked");
  ASSERT_EQ(::link(work_.file("X").c_str(), inputs_.file("X-link").c_str()), 0);
  const std::string path = input("a.pac", ArchiveWriter().add("X", "x").build());
  const std::string once = kTop + "| 0x000030 |     1 | X" + nuls(12) + " |\n" +
                           "catch Cannot open or create file 'X" + nuls(12) + "'\n";
  RunOptions options = inWork(std::vector<std::string>(300, path));
  options.openFiles = 32;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    expected += once;
  }
  expectLeft(runWith(options),
             {.out = expected, .status = 1, .files = Names{"X"}, .contents = {{"X", "linked"}}});
#endif
}

} // namespace
} // namespace sorvel
