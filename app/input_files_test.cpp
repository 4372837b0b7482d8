// Whole-binary tests of what sorvel reads: paths that are missing, not
// files or not UTF-8, files that hold less than they report or shrink while
// read, FIFOs, devices and pipes, and files near the 4 GiB bound or larger
// than the memory the run may have.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifndef _WIN32
#include "testing/fault_shim_run.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvel {
namespace {

using test::ArchiveWriter;
#ifndef _WIN32
using test::faultShimEnvironment;
using test::makeSparse;
#endif
using test::kEmptyTable;
using test::ListedArchive;
using test::Names;
using test::nuls;
using test::patterned;
using test::RunOptions;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, MissingMiddlePathIsReportedAndTheRunGoesOn) {
  const std::string first = input("first.pac", ArchiveWriter().addRecord("ONE", 0, 1).build());
  const std::string third = input("third.pac", ArchiveWriter().addRecord("THREE", 0, 3).build());
  const std::string missing = inputs_.file("missing.pac");
  expectRow({.args = {first, missing, third},
             .out = kTop + "| 0x000001 |     0 | ONE" + nuls(10) + " |\n" + kBorder + "catch " +
                    missing + ": No such file or directory\n" + kTop +
                    "| 0x000003 |     0 | THREE" + nuls(8) + " |\n" + kBorder,
             .status = 1,
             .files = Names{}});
}

TEST_F(BinaryTest, DirectoryAndBadUtf8Paths) {
#ifdef _WIN32
  // A name on Windows is UTF-16: no file and no argument holds bytes that
  // are not UTF-8, so only the directory and the pattern are given. The
  // pattern reaches sorvel unexpanded, and Windows refuses * in a name.
  expectRow(
      {.args = {inputs_.path(), "*.pac"},
       .out = "catch " + inputs_.path() + ": Is a directory\n" + "catch *.pac: Invalid argument\n",
       .status = 1,
       .files = Names{}});
  return;
#endif
  // The second path exists, so only the UTF-8 check can refuse it.
  const std::string bad = input("bad\xC3(.pac", ArchiveWriter().build());
  expectRow({.args = {inputs_.path(), bad, "*.pac"},
             .out = "catch " + inputs_.path() + ": Is a directory\n" +
                    "catch 4invalid UTF-8 sequence\n" + "catch *.pac: No such file or directory\n",
             .status = 1,
             .files = Names{}});
}

TEST_F(BinaryTest, FileShorterThanItsReportedSizeFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no attribute files that report more than they hold";
#else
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
  expectRow({.args = {path},
             .out = "catch " + path + ": No data available\n",
             .status = 1,
             .files = Names{}});
#endif
}

TEST_F(BinaryTest, FileThatShrinksWhileReadFails) {
#ifdef _WIN32
  GTEST_SKIP() << "the file is cut by the preloaded fault library, which Windows cannot load";
#else
  const std::string path =
      input("shrinks.pac", ArchiveWriter().add("DATA", std::string(4000, 'd')).build());
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRow({.args = {path, next},
             .environment = faultShimEnvironment({"SORVEL_SHIM_SHRINK_READ=shrinks.pac"}),
             .out = "catch " + path + ": No data available\n" + kEmptyTable,
             .status = 1,
             .files = Names{}});
#endif
}

TEST_F(BinaryTest, FifoAndDeviceGiveEmptyImages) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs, /dev/null or /dev/zero";
#else
  const std::string fifo = inputs_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string next = input("next.pac", ArchiveWriter().build());
  // A FIFO without a writer is at its end at once; a device has no size and
  // is not read, so /dev/zero does not keep the run for ever.
  RunOptions options = inWork({fifo, "/dev/null", "/dev/zero", next});
  options.watchdogSeconds = 20;
  expectLeft(runWith(options), {.out = "catch ArrayBoundsError sorvel(37)\n"
                                       "catch ArrayBoundsError sorvel(37)\n"
                                       "catch ArrayBoundsError sorvel(37)\n" +
                                       kEmptyTable,
                                .status = 1,
                                .files = Names{}});
#endif
}

TEST_F(BinaryTest, ArchivesAreReadFromPipesToTheirEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "the pipes are made by bash, /dev/stdin and process substitution";
#else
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
  expectLeft(
      test::runProgram("/bin/bash", options),
      {.out = table + "0\n" + table + "0\n", .files = Names{"DATA"}, .contents = {{"DATA", data}}});
#endif
}

TEST_F(BinaryTest, PipeIsReadWholeAndItsLargeEntriesStagedFromMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "the pipe is made by bash and /dev/stdin";
#else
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
  expectLeft(test::runProgram("/bin/bash", options),
             {.out = kTop + archive.rows() + kBorder,
              .files = Names{"BIG1", "BIG2", "BIG3", "SMALL"},
              .contents = {{"BIG1", patterned((1 << 20) + 1, 1)},
                           {"SMALL", "small"},
                           {"BIG2", patterned((2 << 20) + 2, 2)},
                           {"BIG3", patterned((1 << 20) + 3, 3)}}});
#endif
}

TEST_F(BinaryTest, NoMemoryForAPipeGivesAnEmptyCatchLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a child";
#else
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
  expectLeft(test::runProgram("/bin/bash", options),
             {.out = "catch \n" + kTop + "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder,
              .status = 1,
              .files = Names{"N"},
              .contents = {{"N", "n"}}});
#endif
#endif
}

TEST_F(BinaryTest, FileOfFourGibibytesIsRefusedFromItsSize) {
#ifdef _WIN32
  GTEST_SKIP() << "the sparse file's size does not fit MinGW's 32-bit off_t";
#else
  const std::string path = inputs_.file("huge.pac");
  makeSparse(path, ArchiveWriter().build(), off_t{1} << 32);
  const std::string next = input("next.pac", ArchiveWriter().build());
  expectRow({.args = {path, next},
             .out = "catch " + path + ": File too large\n" + kEmptyTable,
             .status = 1,
             .files = Names{}});
#endif
}

TEST_F(BinaryTest, FileOfFourGibibytesLessOneIsNotRefusedFromItsSize) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a child";
#else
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
  expectLeft(runWith(options), {.out = kEmptyTable + kEmptyTable, .files = Names{}});
#endif
#endif
}

TEST_F(BinaryTest, ArchiveAboveTwoGibibytesIsReadFromItsFileAndItsFarEntryFound) {
#ifdef _WIN32
  GTEST_SKIP() << "the sparse file's size does not fit MinGW's 32-bit off_t";
#else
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
  expectLeft(runWith(options),
             {.out = kTop + "| 0x80000010 |     8 | FAR.TXT" + nuls(6) + " |\n" + kBorder,
              .files = Names{"FAR.TXT"},
              .contents = {{"FAR.TXT", "far data"}}});
#endif
}

TEST_F(BinaryTest, ArchiveLargerThanTheMemoryLimitIsExtracted) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no address-space limit for a child";
#else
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
  expectLeft(runWith(options),
             {.out = kTop + "| 0x19000000 | 16777216 | FAR" + nuls(10) + " |\n" + kBorder + kTop +
                     "| 0x000030 |     1 | N" + nuls(12) + " |\n" + kBorder,
              .files = Names{"FAR", "N"},
              .contents = {{"FAR", "far" + std::string((16 << 20) - 3, '\0')}, {"N", "n"}}});
#endif
#endif
}

} // namespace
} // namespace sorvel
