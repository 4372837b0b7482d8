// Whole-binary tests: run the sorvel executable and compare the exact bytes
// of standard output and standard error, the exit status and the files left
// behind.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::expectRun;
using test::ListedArchive;
using test::makeSparse;
using test::patterned;
using test::RunOptions;
using test::RunResult;
using test::StdoutMode;
using test::TempDir;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;
const std::string kEmptyTable = kTop + kBorder;

std::string nuls(std::size_t n) {
  return std::string(n, '\0');
}

class BinaryTest : public ::testing::Test {
protected:
  // Options for a run of sorvel on `args` in the scratch directory.
  RunOptions inWork(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    return options;
  }
  // Runs sorvel in the scratch directory on `args`.
  RunResult run(std::vector<std::string> args, StdoutMode mode = StdoutMode::kCapture) {
    RunOptions options = inWork(std::move(args));
    options.stdoutMode = mode;
    return test::runProgram(SORVEL_BINARY, options);
  }
  // Writes an input file outside the working directory; returns its path.
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    test::writeFile(path, bytes);
    return path;
  }

  // Runs sorvel on `args` with the fault library preloaded and its variable
  // `variable` naming the file to misbehave on.
  RunResult runWithShim(std::vector<std::string> args, const std::string& variable,
                        const std::string& name) {
    RunOptions options = inWork(std::move(args));
    options.environment = {std::string("LD_PRELOAD=") + SORVEL_FAULT_SHIM, variable + "=" + name};
#ifdef SORVEL_SANITIZED
    // The sanitizer runtime wants to come first among the loaded libraries;
    // the preloaded one is only a forwarder, so the order does not matter.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = "ASAN_OPTIONS=";
    if (inherited != nullptr && *inherited != '\0') {
      asanOptions.append(inherited).append(":");
    }
    options.environment.push_back(asanOptions + "verify_asan_link_order=0");
#endif
    return test::runProgram(SORVEL_BINARY, options);
  }

  TempDir inputs_;
  TempDir work_;
};

TEST_F(BinaryTest, NoPathsWritesNothing) {
  expectRun(run({}), "");
}

TEST_F(BinaryTest, EmptyArchiveAndFileWithoutSignature) {
  const std::string empty = input("empty.pac", ArchiveWriter().build());
  const std::string other = input("other.bin", std::string(64, 'z'));
  expectRun(run({empty, other, empty}), kEmptyTable + kEmptyTable);
}

TEST_F(BinaryTest, ShortAndEmptyFilesFailAtSite37) {
  const std::string empty = input("zero", "");
  const std::string shorter = input("fifteen", std::string("\0\0FILPACver1.0", 15));
  expectRun(run({empty, shorter}),
            "catch ArrayBoundsError sorvel(37)\ncatch ArrayBoundsError sorvel(37)\n", "", 1);
}

TEST_F(BinaryTest, CountLargerThanDirectory) {
  const std::string bytes = ArchiveWriter().count(3).addRecord("A", 0, 0x10).build();
  expectRun(run({input("a.pac", bytes)}),
            kTop + "| 0x000010 |     0 | A" + nuls(12) + " |\n" +
                "catch ArrayBoundsError sorvel(51)\n",
            "", 1);
}

TEST_F(BinaryTest, InvalidNameContinuesOnTheSameLine) {
  const std::string bytes = ArchiveWriter().addRecord("AB\xE9XYZ", 0, 0).build();
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRun(run({input("a.pac", bytes), next}),
            kTop + "| 0x000000 |     0 | ABcatch 4invalid UTF-8 sequence\n" + kEmptyTable, "", 1);
}

TEST_F(BinaryTest, MissingMiddlePathIsReportedAndTheRunGoesOn) {
  const std::string first = input("first.pac", ArchiveWriter().addRecord("ONE", 0, 1).build());
  const std::string third = input("third.pac", ArchiveWriter().addRecord("THREE", 0, 3).build());
  const std::string missing = inputs_.file("missing.pac");
  expectRun(run({first, missing, third}),
            kTop + "| 0x000001 |     0 | ONE" + nuls(10) + " |\n" + kBorder + "catch " + missing +
                ": No such file or directory\n" + kTop + "| 0x000003 |     0 | THREE" + nuls(8) +
                " |\n" + kBorder,
            "", 1);
}

TEST_F(BinaryTest, DirectoryAndBadUtf8Paths) {
  // The second path exists, so only the UTF-8 check can refuse it.
  const std::string bad = input("bad\xC3(.pac", ArchiveWriter().build());
  expectRun(run({inputs_.path(), bad, "*.pac"}),
            "catch " + inputs_.path() + ": Is a directory\n" + "catch 4invalid UTF-8 sequence\n" +
                "catch *.pac: No such file or directory\n",
            "", 1);
}

TEST_F(BinaryTest, FullStandardOutputIsReportedAtTheEnd) {
  const std::string a = input("a.pac", ArchiveWriter().build());
  expectRun(run({a, a}, StdoutMode::kDevFull), "", "Error: No space left on device\n", 1);
}

TEST_F(BinaryTest, ClosedStandardOutputIsReportedAtTheEnd) {
  // With descriptor 1 closed, the next file opened would get it; the listing
  // must not end up in the archive's output file.
  const std::string a = input("a.pac", ArchiveWriter().add("OUT.TXT", "entry data").build());
  expectRun(run({a, inputs_.file("missing"), a}, StdoutMode::kClosed), "",
            "Error: Bad file descriptor\n", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"OUT.TXT"});
  EXPECT_EQ(test::readFile(work_.file("OUT.TXT")), "entry data");
}

TEST_F(BinaryTest, ClosedStandardOutputIsReportedWhenNothingWasToBePrinted) {
  // No line is ever written, so only the closed descriptor found at the
  // start can tell that output was lost.
  const std::string other = input("other.bin", std::string(64, 'z'));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {other}}) {
    expectRun(run(args, StdoutMode::kClosed), "", "Error: Bad file descriptor\n", 1);
  }
  EXPECT_TRUE(work_.list().empty());
}

TEST_F(BinaryTest, FullStandardOutputStillExtractsEverything) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").add("TWO", "22").build());
  expectRun(run({a}, StdoutMode::kDevFull), "", "Error: No space left on device\n", 1);
  EXPECT_EQ(test::readFile(work_.file("ONE")), "1");
  EXPECT_EQ(test::readFile(work_.file("TWO")), "22");
}

TEST_F(BinaryTest, ClosedPipeDoesNotStopTheRun) {
  const std::string a = input("a.pac", ArchiveWriter().add("ONE", "1").build());
  const std::string b = input("b.pac", ArchiveWriter().add("TWO", "22").build());
  expectRun(run({a, b}, StdoutMode::kBrokenPipe), "", "Error: Broken pipe\n", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"ONE", "TWO"}));
}

TEST_F(BinaryTest, FileShorterThanItsReportedSizeFails) {
  // Attribute files report a size of a page but hold a few bytes: the read
  // ends before the size is reached.
  std::string path;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/kernel/profiling", "/sys/power/state"}) {
    struct stat st;
    if (::stat(candidate, &st) == 0 && st.st_size == 4096 && ::access(candidate, R_OK) == 0) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    GTEST_SKIP() << "no attribute file that reports more than it holds";
  }
  expectRun(run({path}), "catch " + path + ": No data available\n", "", 1);
}

TEST_F(BinaryTest, FileThatShrinksWhileReadFails) {
  const std::string path =
      input("shrinks.pac", ArchiveWriter().add("DATA", std::string(4000, 'd')).build());
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRun(runWithShim({path, next}, "SORVEL_SHIM_SHRINK_READ", "shrinks.pac"),
            "catch " + path + ": No data available\n" + kEmptyTable, "", 1);
  EXPECT_TRUE(work_.list().empty());
}

TEST_F(BinaryTest, FailedCloseIsReported) {
  // Of an extracted file: its data was handed over, but the file system
  // reports only at close that it was not stored.
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("KEPT", "kept")
                                           .add("CLOSEFAIL", "data")
                                           .add("NEVER", "not reached")
                                           .build());
  const std::string next = input("next.pac", ArchiveWriter().add("NEXT", "next").build());
  expectRun(runWithShim({a, next}, "SORVEL_SHIM_FAIL_CLOSE", "CLOSEFAIL"),
            kTop + "| 0x000070 |     4 | KEPT" + nuls(9) + " |\n" +
                "| 0x000074 |     4 | CLOSEFAIL" + nuls(4) + " |\n" +
                "catch unable to write to stream\n" + kTop + "| 0x000030 |     4 | NEXT" + nuls(9) +
                " |\n" + kBorder,
            "", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"CLOSEFAIL", "KEPT", "NEXT"}));

  // Of the archive, once it is read.
  const std::string b = input("closefail.pac", ArchiveWriter().add("B", "b").build());
  expectRun(runWithShim({b, next}, "SORVEL_SHIM_FAIL_CLOSE", "closefail.pac"),
            "catch " + b + ": Input/output error\n" + kTop + "| 0x000030 |     4 | NEXT" + nuls(9) +
                " |\n" + kBorder,
            "", 1);
  EXPECT_FALSE(std::filesystem::exists(work_.file("B")));
}

TEST_F(BinaryTest, NamesThatAreNotPlainAndWhatStandsInTheWayAreRefused) {
  const std::string outside = inputs_.file("outside");
  test::writeFile(outside, "untouched");
  ASSERT_EQ(::symlink(outside.c_str(), work_.file("LINK").c_str()), 0);
  ASSERT_EQ(::symlink(inputs_.file("absent").c_str(), work_.file("DANGLING").c_str()), 0);
  ASSERT_EQ(::mkdir(work_.file("DIR").c_str(), 0755), 0);

  std::vector<std::string> args;
  std::string expected;
  for (const std::string& name :
       {std::string("."), std::string(".."), std::string("..\\a"), std::string("a/b"),
        std::string("c:d"), std::string("\0ABC", 4), std::string("LINK"), std::string("DANGLING"),
        std::string("DIR")}) {
    std::string raw = name;
    raw.resize(13, '\0');
    args.push_back(
        input("archive" + std::to_string(args.size()), ArchiveWriter().add(name, "data").build()));
    expected += kTop + "| 0x000030 |     4 | " + raw + " |\n" +
                "catch Cannot open or create file '" + raw + "'\n";
  }
  expectRun(run(args), expected, "", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"DANGLING", "DIR", "LINK"}));
  EXPECT_EQ(test::readFile(outside), "untouched");
  EXPECT_EQ(inputs_.list().size(), args.size() + 1); // nothing new beside the archives
}

TEST_F(BinaryTest, ListsEveryEntryAndWritesTheLastOfEachName) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) {
    binary.push_back(static_cast<char>(i % 251));
  }
  ArchiveWriter writer;
  writer.add("README.TXT", "hello\r\nworld\n")
      .add("FIRST", "old data")
      .addRecord("NOTHING", 0, 0xFFFFFF00)
      .add("TWELVE.CHARS", binary) // size between 2^16 and 2^17 - 1
      .add("FIRST", "new");
  // The data starts after five records, at 16 + 32 * 5 = 0xb0.
  expectRun(run({input("a.pac", writer.build())}),
            kTop + "| 0x0000b0 |    13 | README.TXT" + nuls(3) + " |\n" +
                "| 0x0000bd |     8 | FIRST" + nuls(8) + " |\n" + "| 0xffffff00 |     0 | NOTHING" +
                nuls(6) + " |\n" + "| 0x0000c5 | 70000 | TWELVE.CHARS\x01 |\n" +
                "| 0x011235 |     3 | FIRST" + nuls(8) + " |\n" + kBorder);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"FIRST", "README.TXT", "TWELVE.CHARS\x01"}));
  EXPECT_EQ(test::readFile(work_.file("README.TXT")), "hello\r\nworld\n");
  EXPECT_EQ(test::readFile(work_.file("FIRST")), "new");
  EXPECT_EQ(test::readFile(work_.file("TWELVE.CHARS\x01")), binary);
}

TEST_F(BinaryTest, FailedExtractionEndsOnlyItsArchive) {
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .add("KEPT", "kept")
                                               .add("..\\a", "refused")
                                               .add("NEVER", "not reached")
                                               .build());
  const std::string past = input("past.pac", ArchiveWriter().addRecord("PAST", 100, 40).build());
  const std::string good = input("good.pac", ArchiveWriter().add("GOOD", "good").build());
  expectRun(run({bad, past, good}),
            kTop + "| 0x000070 |     4 | KEPT" + nuls(9) + " |\n" + "| 0x000074 |     7 | ..\\a" +
                nuls(9) + " |\n" + "catch Cannot open or create file '..\\a" + nuls(9) + "'\n" +
                kTop + "| 0x000028 |   100 | PAST" + nuls(9) + " |\n" +
                "catch ArrayBoundsError sorvel(64)\n" + kTop + "| 0x000030 |     4 | GOOD" +
                nuls(9) + " |\n" + kBorder,
            "", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"GOOD", "KEPT"}));
}

TEST_F(BinaryTest, SameArchiveTwiceOverwritesItsFiles) {
  const std::string a = input("a.pac", ArchiveWriter().add("X", "x1").build());
  const std::string table = kTop + "| 0x000030 |     2 | X" + nuls(12) + " |\n" + kBorder;
  test::writeFile(work_.file("X"), "previous content");
  ASSERT_EQ(::chmod(work_.file("X").c_str(), 0604), 0);
  struct stat before;
  ASSERT_EQ(::stat(work_.file("X").c_str(), &before), 0);
  expectRun(run({a, a}), table + table);
  EXPECT_EQ(test::readFile(work_.file("X")), "x1");
  // The same file, emptied and written: its inode and mode stay.
  struct stat after;
  ASSERT_EQ(::stat(work_.file("X").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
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
  // Under a file size limit of 64 KiB the write of BIG stops short at the
  // limit and the continuation fails; the run goes on with the next archive.
  const FillingArchive filling;
  const std::string a = input("a.pac", filling.bytes);
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  RunOptions options = inWork({a, next});
  options.fileSize = rlim_t{64} << 10;
  expectRun(test::runProgram(SORVEL_BINARY, options),
            filling.listing + kTop + "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder, "", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"BIG", "N", "SMALL"}));
  EXPECT_EQ(test::readFile(work_.file("SMALL")), filling.small);
  EXPECT_EQ(test::readFile(work_.file("BIG")), filling.big.substr(0, 64 << 10));
  EXPECT_EQ(test::readFile(work_.file("N")), "n");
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

TEST_F(BinaryTest, FileOfFourGibibytesIsRefusedFromItsSize) {
  const std::string path = inputs_.file("huge.pac");
  makeSparse(path, ArchiveWriter().build(), off_t{1} << 32);
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRun(run({path, next}), "catch " + path + ": File too large\n" + kEmptyTable, "", 1);
}

TEST_F(BinaryTest, FileOfFourGibibytesLessOneIsNotRefusedFromItsSize) {
  // The largest size an image can have: it is taken on, and listed under an
  // address-space limit far below its size, as only its header and
  // directory are held in memory.
#ifdef SORVEL_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  const std::string path = inputs_.file("largest.pac");
  makeSparse(path, ArchiveWriter().build(), (off_t{1} << 32) - 1);
  const std::string next = input("next.pac", ArchiveWriter().build());
  RunOptions options = inWork({path, next});
  options.addressSpace = rlim_t{256} << 20;
  expectRun(test::runProgram(SORVEL_BINARY, options), kEmptyTable + kEmptyTable);
#endif
}

TEST_F(BinaryTest, ArchiveAboveTwoGibibytesIsReadFromItsFileAndItsFarEntryFound) {
  // Only the header and the directory are held: the entry's data, at an
  // offset past 2^31 (negative as a signed 32-bit number), is copied from
  // the file. Under an address-space limit far below the archive's size a
  // read of the whole file could not succeed.
  const std::uint32_t far = 0x80000010;
  const std::string path = inputs_.file("big.pac");
  makeSparse(path, ArchiveWriter().addRecord("FAR.TXT", 8, far).build(), off_t{far} + 4096, far,
             "far data");
  RunOptions options = inWork({path});
#ifndef SORVEL_SANITIZED // their runtimes reserve more address space than the limit allows
  options.addressSpace = rlim_t{256} << 20;
#endif
  expectRun(test::runProgram(SORVEL_BINARY, options),
            kTop + "| 0x80000010 |     8 | FAR.TXT" + nuls(6) + " |\n" + kBorder);
  EXPECT_EQ(test::readFile(work_.file("FAR.TXT")), "far data");
}

TEST_F(BinaryTest, SampleArchiveGivesItsDocumentedOutput) {
  const std::string sample = std::string(SORVEL_SOURCE_DIR) + "/examples/sample.pac";
  expectRun(run({sample}),
            test::readFile(std::string(SORVEL_SOURCE_DIR) + "/examples/sample.expected"));
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"NOTES.TXT", "README.TXT", "SQUARES.BIN"}));
  EXPECT_EQ(test::readFile(work_.file("README.TXT")).substr(0, 43),
            "This file came out of examples/sample.pac.\n");
}

// ---- Archives read from their file ------------------------------------------
// Archives above 1 MiB keep only their directory in memory: small entries
// come from a window of the file, larger ones are copied in the kernel, and
// entries of 1 MiB or more (64 KiB on tmpfs) are filled ahead by worker
// threads and named in order.

TEST_F(BinaryTest, StreamedArchiveWritesEveryEntryExactly) {
  // Small entries, one copied in the kernel, large ones staged; a large
  // entry whose name comes again later (the later data stays), and one
  // whose name stands as a file already (written in place, same inode).
  ListedArchive archive;
  std::vector<std::pair<std::string, std::string>> expected;
  const auto add = [&](const std::string& name, const std::string& data) {
    archive.add(name, data);
    expected.emplace_back(name, data);
  };
  for (unsigned i = 0; i < 40; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    add(name, patterned(100 + 37 * i, i));
  }
  add("MEDIUM", patterned(100 << 10, 50));
  add("BIG1", patterned((1 << 20) + 1, 51));
  add("TWICE", patterned((1 << 20) + 2, 52));
  add("EXISTS", patterned((1 << 20) + 3, 53));
  add("BIG2", patterned((3 << 20) + 4, 54));
  add("TWICE", patterned((1 << 20) + 5, 55));
  add("LAST", "last");
  test::writeFile(work_.file("EXISTS"), "old contents, longer than nothing");
  struct stat before;
  ASSERT_EQ(::stat(work_.file("EXISTS").c_str(), &before), 0);

  const std::string path = input("streamed.pac", archive.writer.build());
  expectRun(run({path}), kTop + archive.rows() + kBorder);
  std::map<std::string, std::string> files;
  for (const auto& [name, data] : expected) {
    files[name] = data;
  }
  std::vector<std::string> names;
  for (const auto& [name, data] : files) {
    names.push_back(name);
    EXPECT_TRUE(test::readFile(work_.file(name)) == data) << name;
  }
  EXPECT_EQ(work_.list(), names);
  struct stat after;
  ASSERT_EQ(::stat(work_.file("EXISTS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(BinaryTest, NothingAfterAFailedEntryIsNamedWhileLargeOnesAreStaged) {
  ListedArchive archive;
  archive.add("BIG1", patterned((1 << 20) + 1, 1))
      .add("BIG2", patterned((1 << 20) + 2, 2))
      .addRecord("BAD", 64 << 20, 16)
      .add("BIG3", patterned((1 << 20) + 3, 3))
      .add("BIG4", patterned((1 << 20) + 4, 4));
  const std::string path = input("fails.pac", archive.writer.build());
  expectRun(run({path}), kTop + archive.rows(3) + "catch ArrayBoundsError sorvel(64)\n", "", 1);
  // BIG3 and BIG4 may have been filled, but never got a name.
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"BIG1", "BIG2"}));
  EXPECT_TRUE(test::readFile(work_.file("BIG2")) == patterned((1 << 20) + 2, 2));
}

TEST_F(BinaryTest, EntryNamedLikeTheArchiveItselfLeavesLaterEntriesExact) {
  // The archive lies in the working directory, and an entry overwrites it
  // half-way: what later entries need was taken into memory first, and
  // files staged from the archive meanwhile are not used.
  ListedArchive archive;
  archive.add("BIG1", patterned((1 << 20) + 1, 1))
      .add("SELF.PAC", "the archive's new contents")
      .add("BIG2", patterned((1 << 20) + 2, 2))
      .add("BIG3", patterned((2 << 20) + 3, 3))
      .add("SMALL", patterned(5000, 4));
  test::writeFile(work_.file("SELF.PAC"), archive.writer.build());
  expectRun(run({"SELF.PAC"}), kTop + archive.rows() + kBorder);
  EXPECT_EQ(test::readFile(work_.file("SELF.PAC")), "the archive's new contents");
  EXPECT_TRUE(test::readFile(work_.file("BIG1")) == patterned((1 << 20) + 1, 1));
  EXPECT_TRUE(test::readFile(work_.file("BIG2")) == patterned((1 << 20) + 2, 2));
  EXPECT_TRUE(test::readFile(work_.file("BIG3")) == patterned((2 << 20) + 3, 3));
  EXPECT_TRUE(test::readFile(work_.file("SMALL")) == patterned(5000, 4));
}

TEST_F(BinaryTest, ExtractsEachEntryAfterItsRowAndBeforeTheNextRow) {
  // The order shows where an entry fails: with a directory standing at the
  // name of entry N, the run prints the rows up to N's, then N's failure,
  // and leaves exactly the files of the entries before N. An entry written
  // before its row, or after later rows, shows up as a row too many or too
  // few, or as a file that should not be there. Both ways of reading the
  // archive: held in memory, and from its file (over 1 MiB, with its large
  // entries staged ahead by worker threads).
  for (const bool streamed : {false, true}) {
    ListedArchive archive;
    const std::size_t large = streamed ? (1 << 20) + 7 : 70000;
    archive.add("ONE", "1")
        .add("TWO", patterned(large, 2))
        .addRecord("NONE", 0, 0xFFFFFF00) // size 0: nothing written, nothing to fail
        .add("THREE", patterned(large + 1, 3))
        .add("FOUR", patterned(large + 2, 4))
        .add("FIVE", "5");
    const std::string a = input("order.pac", archive.writer.build());
    for (std::size_t blocked = 0; blocked < archive.entries.size(); ++blocked) {
      const TempDir here;
      const std::string& name = archive.entries[blocked].name;
      ASSERT_EQ(::mkdir((here.path() + "/" + name).c_str(), 0755), 0);
      RunOptions options;
      options.args = {a};
      options.cwd = here.path();
      SCOPED_TRACE(std::string("blocked ") + name + (streamed ? ", streamed" : ", in memory"));
      const RunResult result = test::runProgram(SORVEL_BINARY, options);
      std::vector<std::string> files;
      if (archive.entries[blocked].size == 0) {
        expectRun(result, kTop + archive.rows() + kBorder);
        files = {"FIVE", "FOUR", "NONE", "ONE", "THREE", "TWO"};
      } else {
        std::string raw = name;
        raw.resize(12, '\0');
        raw.push_back(static_cast<char>(archive.entries[blocked].size >> 16 & 0xFF));
        expectRun(result,
                  kTop + archive.rows(blocked + 1) + "catch Cannot open or create file '" + raw +
                      "'\n",
                  "", 1);
        for (std::size_t i = 0; i <= blocked; ++i) {
          if (i == blocked || archive.entries[i].size != 0) {
            files.push_back(archive.entries[i].name);
          }
        }
        std::sort(files.begin(), files.end());
      }
      EXPECT_EQ(here.list(), files);
    }
  }
}

// ---- Fault runs: limits and odd files ---------------------------------------

TEST_F(BinaryTest, ArchiveLargerThanTheMemoryLimitIsExtracted) {
  // Only the header and directory are held in memory: an entry's data is
  // copied from the file, so neither the archive's size nor the entry's
  // counts against the address-space limit.
#ifdef SORVEL_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  const std::string big = inputs_.file("big.pac");
  const std::uint32_t far = std::uint32_t{400} << 20;
  makeSparse(big, ArchiveWriter().addRecord("FAR", 16 << 20, far).build(), off_t{512} << 20, far,
             "far");
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  RunOptions options = inWork({big, next});
  options.addressSpace = rlim_t{256} << 20;
  expectRun(test::runProgram(SORVEL_BINARY, options),
            kTop + "| 0x19000000 | 16777216 | FAR" + nuls(10) + " |\n" + kBorder + kTop +
                "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder);
  EXPECT_EQ(test::readFile(work_.file("FAR")), "far" + std::string((16 << 20) - 3, '\0'));
  EXPECT_EQ(test::readFile(work_.file("N")), "n");
#endif
}

TEST_F(BinaryTest, EveryOutputFileIsClosedEvenWhenItsEntryFails) {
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
  expectRun(test::runProgram(SORVEL_BINARY, options), expected, "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"X"});
  EXPECT_EQ(test::readFile(work_.file("X")), "linked");
}

TEST_F(BinaryTest, FifoAndDeviceGiveEmptyImages) {
  const std::string fifo = inputs_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string next = input("next.pac", ArchiveWriter().build());
  // A FIFO without a writer is at its end at once; a device has no size and
  // is not read, so /dev/zero does not keep the run for ever.
  RunOptions options;
  options.args = {fifo, "/dev/null", "/dev/zero", next};
  options.cwd = work_.path();
  options.watchdogSeconds = 20;
  expectRun(test::runProgram(SORVEL_BINARY, options),
            "catch ArrayBoundsError sorvel(37)\n"
            "catch ArrayBoundsError sorvel(37)\n"
            "catch ArrayBoundsError sorvel(37)\n" +
                kEmptyTable,
            "", 1);
}

TEST_F(BinaryTest, ArchivesAreReadFromPipesToTheirEnd) {
  // 1 MiB of data: the growing block is enlarged several times.
  std::string data;
  for (int i = 0; i < (1 << 20); ++i) {
    data.push_back(static_cast<char>('a' + i % 23));
  }
  const std::string a = input("a.pac", ArchiveWriter().add("DATA", data).build());
  const std::string table = kTop + "| 0x000030 | 1048576 | DATA" + nuls(8) + "\x10 |\n" + kBorder;
  RunOptions options;
  options.args = {"-c", "cat '" + a + "' | '" + SORVEL_BINARY + "' /dev/stdin; echo $?; '" +
                            SORVEL_BINARY + "' <(cat '" + a + "'); echo $?"};
  options.cwd = work_.path();
  options.watchdogSeconds = 60;
  expectRun(test::runProgram("/bin/bash", options), table + "0\n" + table + "0\n");
  EXPECT_EQ(work_.list(), std::vector<std::string>{"DATA"});
  EXPECT_EQ(test::readFile(work_.file("DATA")), data);
}

TEST_F(BinaryTest, PipeIsReadWholeAndItsLargeEntriesStagedFromMemory) {
  ListedArchive archive;
  archive.add("BIG1", patterned((1 << 20) + 1, 1))
      .add("SMALL", "small")
      .add("BIG2", patterned((2 << 20) + 2, 2))
      .add("BIG3", patterned((1 << 20) + 3, 3));
  const std::string a = input("a.pac", archive.writer.build());
  RunOptions options;
  options.args = {"-c", "cat '" + a + "' | '" + SORVEL_BINARY + "' /dev/stdin"};
  options.cwd = work_.path();
  options.watchdogSeconds = 60;
  expectRun(test::runProgram("/bin/bash", options), kTop + archive.rows() + kBorder);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"BIG1", "BIG2", "BIG3", "SMALL"}));
  EXPECT_TRUE(test::readFile(work_.file("BIG2")) == patterned((2 << 20) + 2, 2));
  EXPECT_TRUE(test::readFile(work_.file("BIG3")) == patterned((1 << 20) + 3, 3));
}

TEST_F(BinaryTest, NoMemoryForAPipeGivesAnEmptyCatchLine) {
  // A pipe is held whole in memory, so it is what can still run out of it.
#ifdef SORVEL_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  RunOptions options;
  options.args = {"-c", "head -c 300M /dev/zero | '" + std::string(SORVEL_BINARY) +
                            "' /dev/stdin '" + next + "'"};
  options.cwd = work_.path();
  options.addressSpace = rlim_t{256} << 20;
  options.watchdogSeconds = 60;
  expectRun(test::runProgram("/bin/bash", options),
            "catch \n" + kTop + "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder, "", 1);
  EXPECT_EQ(test::readFile(work_.file("N")), "n");
#endif
}

TEST_F(BinaryTest, ByteTwelveAfterTheNulIsPaddingNotText) {
  // A 9 MiB entry: byte 12 of its record, bits 16 to 23 of the size, is
  // 0x90, which is no UTF-8 text, but follows the NUL that ends the name.
  const std::string big(9 << 20, 'b');
  const std::string a = input("big.pac", ArchiveWriter().add("BIG.BIN", big).build());
  // An empty name whose byte 12 is 0xB7: refused, and its "catch " line
  // carries the byte as stored, so the run goes on.
  const std::string empty = input("empty.pac", ArchiveWriter().addRecord("", 0xB70001, 0).build());
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRun(run({a, empty, next}),
            kTop + "| 0x000030 | 9437184 | BIG.BIN" + nuls(5) + "\x90 |\n" + kBorder + kTop +
                "| 0x000000 | 11993089 | " + nuls(12) + "\xB7 |\n" +
                "catch Cannot open or create file '" + nuls(12) + "\xB7'\n" + kEmptyTable,
            "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"BIG.BIN"});
  EXPECT_EQ(test::readFile(work_.file("BIG.BIN")), big);
}

TEST_F(BinaryTest, DataAtOrPastTheEndCreatesNothingAndKeepsWhatIsThere) {
  test::writeFile(work_.file("KEPT"), "earlier content");
  const std::string at = input("at.pac", ArchiveWriter().addRecord("KEPT", 1, 16 + 32).build());
  const std::string far = input("far.pac", ArchiveWriter().addRecord("FAR", 1, 0xFFFFFF00).build());
  expectRun(run({at, far}),
            kTop + "| 0x000030 |     1 | KEPT" + nuls(9) + " |\n" +
                "catch ArrayBoundsError sorvel(64)\n" + kTop + "| 0xffffff00 |     1 | FAR" +
                nuls(10) + " |\ncatch ArrayBoundsError sorvel(64)\n",
            "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(test::readFile(work_.file("KEPT")), "earlier content");
}

TEST_F(BinaryTest, ExitStatusSaysWhetherEveryPathWasHandled) {
  const std::string good = input("good.pac", ArchiveWriter().add("G", "g").build());
  const std::string table = kTop + "| 0x000030 |     1 | G" + nuls(12) + " |\n" + kBorder;
  expectRun(run({good, good}), table + table);
  // A failed path in the middle: the others are still processed.
  const std::string missing = inputs_.file("missing.pac");
  expectRun(run({good, missing, good}),
            table + "catch " + missing + ": No such file or directory\n" + table, "", 1);
}

// ---- What stands at an entry's name -----------------------------------------

// Only a regular file with a single link is ever written into. Each case
// puts another object at the name "NAME"; the run must refuse it with the
// ordinary failure, without blocking, and leave it exactly as it was.
struct HostileObject {
  const char* label;
  // Makes the object at `path`; returns why it cannot be made here, or "".
  // `held` is a descriptor the case keeps open during the run.
  std::string (*make)(const std::string& path, int& held);
  // Checks that the object is untouched.
  void (*check)(const std::string& path, int held);
  bool sharedDirectory = false; // the name is in a sticky world-writable directory
  bool isStandardOutput = false;
  bool isStandardError = false;
};

struct stat statusAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::string why(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

const HostileObject kHostileObjects[] = {
    {"HardLink",
     [](const std::string& path, int&) {
       test::writeFile(path, "linked");
       return ::link(path.c_str(), (path + ".other").c_str()) == 0 ? "" : why("link");
     },
     [](const std::string& path, int) {
       EXPECT_EQ(test::readFile(path), "linked");
       EXPECT_EQ(statusAt(path).st_nlink, 2u);
     }},
    {"FifoWithoutReader",
     [](const std::string& path, int&) {
       return ::mkfifo(path.c_str(), 0666) == 0 ? "" : why("mkfifo");
     },
     [](const std::string& path, int) { EXPECT_TRUE(S_ISFIFO(statusAt(path).st_mode)); }},
    {"FifoWithReader",
     [](const std::string& path, int& held) {
       if (::mkfifo(path.c_str(), 0666) != 0) {
         return why("mkfifo");
       }
       held = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       return held >= 0 ? "" : why("open the reader");
     },
     [](const std::string& path, int held) {
       EXPECT_TRUE(S_ISFIFO(statusAt(path).st_mode));
       char byte;
       EXPECT_LE(::read(held, &byte, 1), 0) << "the reader was sent data";
     }},
    {"CharacterDevice",
     [](const std::string& path, int&) {
       if (::geteuid() != 0) {
         return std::string("making a device node needs root");
       }
       // The null device: it would swallow the data without an error.
       return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? "" : why("mknod");
     },
     [](const std::string& path, int) { EXPECT_TRUE(S_ISCHR(statusAt(path).st_mode)); }},
    {"Socket",
     [](const std::string& path, int& held) {
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       if (path.size() >= sizeof address.sun_path) {
         return std::string("the scratch path is too long for a socket address");
       }
       path.copy(address.sun_path, path.size());
       held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       return held >= 0 &&
                      ::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                  ? ""
                  : why("bind");
     },
     [](const std::string& path, int) { EXPECT_TRUE(S_ISSOCK(statusAt(path).st_mode)); }},
    {"StandardOutputItself", [](const std::string&, int&) { return std::string(); },
     // The file holds the listing and nothing of the entry (checked below).
     [](const std::string& path, int) { EXPECT_EQ(statusAt(path).st_nlink, 1u); }, false, true},
    {"StandardErrorItself", [](const std::string&, int&) { return std::string(); },
     // Nothing was written to standard error, the entry's data neither.
     [](const std::string& path, int) { EXPECT_EQ(test::readFile(path), ""); }, false, false, true},
    {"AnotherUsersFileInASharedDirectory",
     [](const std::string& path, int&) {
       if (::geteuid() != 0) {
         return std::string("giving a file to another user needs root");
       }
       test::writeFile(path, "planted");
       return ::chown(path.c_str(), 65534, 65534) == 0 ? "" : why("chown");
     },
     [](const std::string& path, int) {
       EXPECT_EQ(test::readFile(path), "planted");
       EXPECT_EQ(statusAt(path).st_uid, 65534u);
     },
     true},
};

class HostileObjectTest : public BinaryTest, public ::testing::WithParamInterface<HostileObject> {};

TEST_P(HostileObjectTest, IsRefusedAndLeftAsItWas) {
  const HostileObject& object = GetParam();
  std::string directory = work_.path();
  if (object.sharedDirectory) {
    directory = work_.file("shared");
    ASSERT_EQ(::mkdir(directory.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
  }
  const std::string path = directory + "/NAME";
  int held = -1;
  const std::string cannot = object.make(path, held);
  if (!cannot.empty()) {
    if (held >= 0) {
      ::close(held);
    }
    GTEST_SKIP() << cannot;
  }
  const std::string a = input("a.pac", ArchiveWriter().add("NAME", "data").build());
  RunOptions options;
  options.args = {a};
  options.cwd = directory;
  options.watchdogSeconds = 20; // an open that blocks ends the run with SIGALRM
  if (object.isStandardOutput) {
    options.stdoutMode = StdoutMode::kFile;
    options.stdoutPath = path;
  }
  if (object.isStandardError) {
    options.stderrPath = path;
  }
  const RunResult result = test::runProgram(SORVEL_BINARY, options);
  const std::string listing = kTop + "| 0x000030 |     4 | NAME" + nuls(9) + " |\n" +
                              "catch Cannot open or create file 'NAME" + nuls(9) + "'\n";
  if (object.isStandardOutput) {
    expectRun(result, "", "", 1);
    EXPECT_EQ(test::readFile(path), listing);
  } else {
    expectRun(result, listing, "", 1);
  }
  object.check(path, held);
  if (held >= 0) {
    ::close(held);
  }
}

INSTANTIATE_TEST_SUITE_P(AtTheName, HostileObjectTest, ::testing::ValuesIn(kHostileObjects),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(BinaryTest, OwnFileInASharedDirectoryIsWritten) {
  // The counterpart of the shared-directory case: the user's own file.
  const std::string shared = work_.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  test::writeFile(shared + "/NAME", "earlier");
  RunOptions options;
  options.args = {input("a.pac", ArchiveWriter().add("NAME", "data").build())};
  options.cwd = shared;
  expectRun(test::runProgram(SORVEL_BINARY, options),
            kTop + "| 0x000030 |     4 | NAME" + nuls(9) + " |\n" + kBorder);
  EXPECT_EQ(test::readFile(shared + "/NAME"), "data");
}

// What a person sees on a terminal: every outside text (entry names, the
// names in messages, paths) without anything the terminal would act on,
// and the NUL padding as blanks. To a file the same run writes the bytes as
// stored.
TEST_F(BinaryTest, TerminalIsShownOutsideTextsSafe) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .addRecord("\x1b]52;c;aGk=\x07", 0, 0)
                                           .addRecord("\x1bM\r\x1b[2MA\bB\n", 0, 0)
                                           .add("R\xE2\x80\xAEtxt.EXE", "x")
                                           .addRecord("README.TXT", 0, 0)
                                           .add("a/\x1b[31m\xC2\x9B", "refused")
                                           .build());
  const std::string missing = inputs_.file("\x1b]2;PWNED\x07");
  const std::string bad = input("bad.pac", ArchiveWriter()
                                               .addRecord("\x1b"
                                                          "AB\xE9",
                                                          0, 0)
                                               .build());
  const std::string missingShown = inputs_.file("?]2;PWNED?");

  RunOptions options;
  options.args = {a, missing, bad};
  options.cwd = work_.path();
  options.stdoutMode = StdoutMode::kTerminal;
  options.watchdogSeconds = 20;
  expectRun(test::runProgram(SORVEL_BINARY, options),
            kTop + "| 0x000000 |     0 | ?]52;c;aGk=?  |\n" +
                "| 0x000000 |     0 | ?M??[2MA?B?   |\n" + "| 0x0000b0 |     1 | R?txt.EXE   |\n" +
                "| 0x000000 |     0 | README.TXT    |\n" + "| 0x0000b1 |     7 | a/?[31m?     |\n" +
                "catch Cannot open or create file 'a/?[31m?    '\n" + "catch " + missingShown +
                ": No such file or directory\n" + kTop + "| 0x000000 |     0 | ?AB" +
                "catch 4invalid UTF-8 sequence\n",
            "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"R\xE2\x80\xAEtxt.EXE"});

  const std::string refused = "a/\x1b[31m\xC2\x9B" + nuls(4);
  expectRun(run({a, missing, bad}),
            kTop + "| 0x000000 |     0 | \x1b]52;c;aGk=\x07" + nuls(1) + " |\n" +
                "| 0x000000 |     0 | \x1bM\r\x1b[2MA\bB\n" + nuls(2) + " |\n" +
                "| 0x0000b0 |     1 | R\xE2\x80\xAEtxt.EXE" + nuls(2) + " |\n" +
                "| 0x000000 |     0 | README.TXT" + nuls(3) + " |\n" + "| 0x0000b1 |     7 | " +
                refused + " |\n" + "catch Cannot open or create file '" + refused + "'\n" +
                "catch " + missing + ": No such file or directory\n" + kTop +
                "| 0x000000 |     0 | \x1b"
                "AB" +
                "catch 4invalid UTF-8 sequence\n",
            "", 1);
}

TEST_F(BinaryTest, LargestDirectoryListsAndExtractsEveryEntry) {
  ArchiveWriter writer;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%05u", i);
    names.emplace_back(name);
    writer.add(name, std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
  }
  std::string expected = kTop;
  std::uint32_t offset = 16 + 32 * 65535;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "| 0x%06x | %5u | ", offset, 1 + i % 3);
    expected += row + names[i] + nuls(7) + " |\n";
    offset += 1 + i % 3;
  }
  expected += kBorder;
  expectRun(run({input("many.pac", writer.build())}), expected);
  EXPECT_EQ(work_.list(), names);
  for (std::uint32_t i = 0; i < 65535; i += 997) {
    EXPECT_EQ(test::readFile(work_.file(names[i])),
              std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
  }
}

} // namespace
} // namespace sorvel
