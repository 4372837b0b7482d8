// Whole-binary tests of archives above 1 MiB, which sorvel reads from their
// file (only the header and the directory are held; data comes from a
// window, from copies in the kernel, or from worker threads that stage
// large entries), and of archives read from a pipe. Each case has a
// counterpart that is held in memory, tested elsewhere: here the same
// faults must give the same results on the other path.
#include "archive/archive_layout.h"
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifndef _WIN32
#include "testing/fault_shim_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::expectRun;
using test::ListedArchive;
using test::patterned;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

const std::string& kTop = test::kTableTop;
const std::string& kBorder = test::kBorderLine;

constexpr std::uint32_t kMiB = std::uint32_t{1} << 20;

class StreamedPathTest : public ::testing::Test {
protected:
  RunOptions inWork(std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    options.watchdogSeconds = 120;
    return options;
  }
  RunResult run(std::vector<std::string> args) {
    return test::runProgram(SORVEL_BINARY, inWork(std::move(args)));
  }
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    test::writeFile(path, bytes);
    return path;
  }

  TempDir inputs_;
  TempDir work_;
};

// The row and the "catch " line of the next archive in several runs.
const std::string kNextTable =
    kTop + "| 0x000030 |     1 | N" + std::string(12, '\0') + " |\n" + kBorder;

TEST_F(StreamedPathTest, ShortWriteUnderAFileSizeLimitFailsTheArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit for a child";
#else
  // The write that crosses the limit comes back short and the next one
  // fails: from the window (an entry up to 64 KiB), from a copy in the
  // kernel, and from a staged entry (the worker's copy fails, the entry is
  // written the ordinary way and fails there). Each archive is over 1 MiB.
  const struct {
    const char* label;
    std::vector<std::uint32_t> sizes; // of BIG, then the entries after it
    rlim_t limit;
  } cases[] = {
      {"window", {50000, 2 * kMiB}, 32 << 10},
      {"kernel copy", {2 * kMiB}, 64 << 10},
      {"staged", {kMiB + 1, kMiB + 2, kMiB + 3}, kMiB},
  };
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir here;
    ListedArchive archive;
    archive.add("SMALL", patterned(1000, 1));
    // A first large entry that fits under the limit where there is room.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      archive.add(i == 0 ? std::string("BIG") : std::string("AFTER").append(std::to_string(i)),
                  patterned(c.sizes[i], static_cast<unsigned>(2 + i)));
    }
    const std::string a = input("a.pac", archive.writer.build());
    RunOptions options = inWork({a, next});
    options.cwd = here.path();
    options.fileSize = c.limit;
    expectRun(test::runProgram(SORVEL_BINARY, options),
              kTop + archive.rows(2) + "catch unable to write to stream\n" + kNextTable, "", 1);
    EXPECT_EQ(here.list(), (std::vector<std::string>{"BIG", "N", "SMALL"}));
    EXPECT_TRUE(test::readFile(here.file("SMALL")) == patterned(1000, 1));
    EXPECT_TRUE(test::readFile(here.file("BIG")) == patterned(c.sizes[0], 2).substr(0, c.limit));
  }
#endif
}

TEST_F(StreamedPathTest, ArchiveCutAfterItWasSizedFailsBeforeAnythingIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "the file is cut by the preloaded fault library, which Windows cannot load";
#else
  // The fault library halves the file at its first read, after the size
  // was taken: the check of its last byte fails before the listing starts.
  ListedArchive archive;
  archive.add("FIRST", "first").add("BIG", patterned(2 * kMiB, 1)).add("LAST", "last");
  const std::string a = input("cut.pac", archive.writer.build());
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  RunOptions options = inWork({a, next});
  options.environment = test::faultShimEnvironment({"SORVEL_SHIM_SHRINK_READ=cut.pac"});
  expectRun(test::runProgram(SORVEL_BINARY, options),
            "catch " + a + ": No data available\n" + kNextTable, "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"N"});
#endif
}

// An archive whose count promises more records than the file holds: the
// records there, then `tail` bytes of a record cut short.
std::string countBeyondTheDirectory(std::uint16_t count, std::uint16_t present, std::size_t tail,
                                    std::string& rows) {
  ListedArchive archive;
  archive.addRecord("HEAD", 16, 0); // the header's own bytes
  for (std::uint16_t i = 1; i < present; ++i) {
    archive.addRecord(std::string("R").append(std::to_string(i)), 0, 0);
  }
  rows = archive.rows();
  archive.writer.count(count);
  return archive.writer.build() + std::string(tail, 'Z');
}

TEST_F(StreamedPathTest, CountBeyondTheDirectoryListsTheRecordsPresentThenFailsAsWhenHeld) {
  // The record after the last whole one is cut in its name, its size or
  // its offset: each fails at its own site, held in memory or not. Big
  // outputs are compared with EXPECT_TRUE, as a mismatch would print them.
  const struct {
    std::size_t tail;
    const char* failure;
  } cases[] = {
      {0, "catch ArrayBoundsError sorvel(51)\n"},
      {11, "catch ArrayBoundsError sorvel(51)\n"},
      {13, "catch ArrayBoundsError sorvel(53)\n"},
      {19, "catch ArrayBoundsError sorvel(54)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("a cut record of ").append(std::to_string(c.tail)).append(" bytes"));
    std::string heldRows;
    const std::string held = input("held.pac", countBeyondTheDirectory(60000, 3, c.tail, heldRows));
    expectRun(run({held}), test::textLines(kTop + heldRows + c.failure), "", 1);
    std::string streamedRows;
    const std::string streamed =
        input("streamed.pac", countBeyondTheDirectory(65535, 40000, c.tail, streamedRows));
    ASSERT_GT(test::readFile(streamed).size(), kMiB);
    const RunResult result = run({streamed});
    EXPECT_TRUE(result.out == test::textLines(kTop + streamedRows + c.failure))
        << "ends with: "
        << result.out.substr(result.out.size() - std::min<std::size_t>(200, result.out.size()));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(test::readFile(work_.file("HEAD")), test::readFile(streamed).substr(0, 16));
    EXPECT_EQ(work_.list(), std::vector<std::string>{"HEAD"}) << "only HEAD has data";
  }
}

TEST_F(StreamedPathTest, TwoEntriesNamedLikeTheArchiveLeaveEveryOtherEntryExact) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the archive is shared for reading only while it is read: no entry "
                  "can overwrite it";
#else
  // The first overwrites the archive and takes what the rest needs into
  // memory; the second finds the file already replaced and must not read
  // the rest from it again.
  ListedArchive archive;
  archive.add("BIG1", patterned(kMiB + 1, 1))
      .add("SELF.PAC", "first new contents")
      .add("BIG2", patterned(kMiB + 2, 2))
      .add("SMALL1", patterned(3000, 3))
      .add("SELF.PAC", "second")
      .add("BIG3", patterned(2 * kMiB + 3, 4))
      .add("SMALL2", patterned(70000, 5));
  test::writeFile(work_.file("SELF.PAC"), archive.writer.build());
  expectRun(run({"SELF.PAC"}), kTop + archive.rows() + kBorder);
  EXPECT_EQ(test::readFile(work_.file("SELF.PAC")), "second");
  EXPECT_TRUE(test::readFile(work_.file("BIG1")) == patterned(kMiB + 1, 1));
  EXPECT_TRUE(test::readFile(work_.file("BIG2")) == patterned(kMiB + 2, 2));
  EXPECT_TRUE(test::readFile(work_.file("SMALL1")) == patterned(3000, 3));
  EXPECT_TRUE(test::readFile(work_.file("BIG3")) == patterned(2 * kMiB + 3, 4));
  EXPECT_TRUE(test::readFile(work_.file("SMALL2")) == patterned(70000, 5));
#endif
}

TEST_F(StreamedPathTest, ArchiveNamedAsItsFirstEntryGivesEachLaterEntryItsOwnBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the archive is shared for reading only while it is read: no entry "
                  "can overwrite it";
#else
  // The first entry overwrites the archive while worker threads stage the
  // large entries after it from the archive's file. Those entries' data
  // lies inside the first entry's, so once the file holds the first
  // entry's bytes, a copy from it reads data that exists but is not theirs.
  // More entries than are staged ahead: the later ones can only start
  // after the overwrite, and must come from what was taken into memory.
  constexpr unsigned kLarge = 40;
  ListedArchive archive;
  const auto dataStart = static_cast<std::uint32_t>(directoryEnd(kLarge + 2));
  archive.add("SELF.PAC", patterned(3 * kMiB, 1));
  for (unsigned i = 0; i < kLarge; ++i) {
    archive.addRecord(std::string("BIG").append(std::to_string(i)), kMiB + i,
                      dataStart + 4096 * i + i);
  }
  archive.add("LAST", "last");
  const std::string bytes = archive.writer.build();
  test::writeFile(work_.file("SELF.PAC"), bytes);
  expectRun(run({"SELF.PAC"}), kTop + archive.rows() + kBorder);
  EXPECT_TRUE(test::readFile(work_.file("SELF.PAC")) == patterned(3 * kMiB, 1));
  for (unsigned i = 0; i < kLarge; ++i) {
    const std::string name = std::string("BIG").append(std::to_string(i));
    EXPECT_TRUE(test::readFile(work_.file(name)) ==
                bytes.substr(dataStart + 4096 * i + i, kMiB + i))
        << name;
  }
  EXPECT_EQ(test::readFile(work_.file("LAST")), "last");
  EXPECT_EQ(work_.list().size(), kLarge + 2);
#endif
}

// ---- Archives read from a pipe ----------------------------------------------

// Writes `total` zero bytes to `fd` as fast as a pipe takes them: the same
// pages of zeros spliced again and again.
#ifndef _WIN32
[[maybe_unused]] bool writeZeros(int fd, std::uint64_t total) {
  static const std::string zeros(std::size_t{1} << 20, '\0');
  while (total > 0) {
    iovec piece{const_cast<char*>(zeros.data()),
                static_cast<std::size_t>(std::min<std::uint64_t>(total, zeros.size()))};
    const ssize_t written = ::vmsplice(fd, &piece, 1, 0);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      const ssize_t plain = ::write(fd, piece.iov_base, piece.iov_len);
      if (plain <= 0) {
        return false;
      }
      total -= static_cast<std::uint64_t>(plain);
      continue;
    }
    total -= static_cast<std::uint64_t>(written);
  }
  return true;
}

[[maybe_unused]] std::uint64_t availableMemory() {
  const std::string info = test::readFile("/proc/meminfo");
  const std::size_t at = info.find("MemAvailable:");
  return at == std::string::npos ? 0 : std::stoull(info.substr(at + 13)) << 10;
}
#endif

TEST_F(StreamedPathTest, PipeOfMoreThanFourGibibytesLessOneIsRefusedAsTooLarge) {
#ifdef _WIN32
  GTEST_SKIP() << "the pipe is fed by a forked child with vmsplice";
#else
  // A pipe is held whole, so refusing it means reading 4 GiB into memory
  // first; the child writes zeros into it with vmsplice, which takes a few
  // seconds.
#ifdef SORVEL_SANITIZED
  GTEST_SKIP() << "holding 4 GiB under the sanitizers takes more memory and time than a test may";
#else
  const std::uint64_t needed = (std::uint64_t{4} << 30) + (std::uint64_t{1} << 30);
  if (availableMemory() < needed) {
    GTEST_SKIP() << "a pipe of 4 GiB is held in memory, and less than 5 GiB is available";
  }
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_DFL);
    ::_exit(writeZeros(fds[1], std::uint64_t{1} << 32) ? 0 : 1); // 4 GiB: one byte too many
  }
  ::close(fds[1]);
  const std::string next = input("next.pac", ArchiveWriter().add("N", "n").build());
  // The reading end, as the standard input of the run.
  RunOptions options;
  options.args = {"-c", "exec '" + std::string(SORVEL_BINARY) + "' /dev/stdin '" + next + "' <&" +
                            std::to_string(fds[0])};
  options.cwd = work_.path();
  options.watchdogSeconds = 120;
  ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0); // kept across the exec of the shell
  const RunResult result = test::runProgram("/bin/sh", options);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  expectRun(result, "catch /dev/stdin: File too large\n" + kNextTable, "", 1);
  EXPECT_EQ(work_.list(), std::vector<std::string>{"N"});
#endif
#endif
}

} // namespace
} // namespace sorvel
