// filpac mount and unmount on real mounts: what the mount shows (names,
// sizes, attributes, listings, bytes) against the library's reading of the
// same archive, and what filpac says when it cannot mount.
//
// No test can hang: the serving filpac runs in the foreground as a child
// of the test, a watchdog kills it if a test outlives its time (the
// kernel then fails every request still waiting with ENOTCONN), every wait
// for a process is bounded, and the fixture's teardown unmounts, lazily if
// it must.
#include "testing/archive_writer.h"
#include "testing/program_for_other_user.h"
#include "testing/skipped_test.h"
#include "testing/test_support.h"

#include <filpac/filpac.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef _WIN32
extern "C" char** environ;
#endif

namespace sorvel::test {
namespace {

#ifdef _WIN32
// Windows has no FUSE: filpac mount and unmount say so in one line and do
// nothing else; every test of a real mount is skipped.
constexpr const char* kNoFuse = "Windows has no FUSE: filpac mount serves nothing there";

TEST(MountTest, MountAndUnmountSayTheyAreNotAvailable) {
  const TempDir inputs;
  writeFile(inputs.file("a.pac"), ArchiveWriter().add("ONE", "1").build());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mount", inputs.file("a.pac"), inputs.path()},
        std::vector<std::string>{"unmount", inputs.path()}}) {
    SCOPED_TRACE(args[0]);
    RunOptions options;
    options.args = args;
    options.cwd = inputs.path();
    const RunResult result = runProgram(FILPAC_BINARY, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "filpac: " + args[0] + ": not available on Windows (it needs FUSE)\n");
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_EQ(inputs.list(), std::vector<std::string>{"a.pac"});
}
SORVEL_SKIPPED_TEST(MountTest, EveryFileIsByteExactAgainstTheLibrary, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, LsLongShowsEverySizeAndTheArchivesOwnerAndTime, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, StatOfFilesAndTheRootIsStableAndReadOnly, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, NamesAreTheOnesExtractionGives, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, ALongListingContinuesAcrossTheKernelsBuffers, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, AListingReadAgainOrResumedIsTheFirst, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, ReadsAtAnyOffsetAndPastTheEnd, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, ManyReadersAtOnceEachGetTheirBytes, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, SeveralArchivesAreADirectoryEach, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, DataCutAwayUnderTheMountIsAnErrorAndTheSizesStay, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, AnArchiveReplacedUnderTheMountIsStillTheOneServed, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, UnmountWhileAFileIsOpen, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, AMountWhoseServerDiedIsUnmounted, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, ASecondMountOnTheSameDirectoryIsRefused, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, FusermountEndsItToo, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, WithoutForegroundItReturnsWithTheMountReady, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, SigtermSigintAndSighupEndTheForegroundMountCleanly, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, InTheForegroundFusesOwnMessagesAreShownWhileItServes, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, OptionsPassAndReadOnlyStays, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, WhatCannotBeMountedSaysOneLine, kNoFuse)
SORVEL_SKIPPED_TEST(MountTest, WithoutTheDeviceOrTheHelperItSaysSo, kNoFuse)
#else

using namespace std::chrono_literals;

constexpr long kFuseMagic = 0x65735546;

bool fuseMountedAt(const std::string& path) {
  struct statfs system = {};
  struct stat here = {};
  struct stat parent = {};
  return ::statfs(path.c_str(), &system) == 0 && static_cast<long>(system.f_type) == kFuseMagic &&
         ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Why a mount cannot be made here, or empty when it can.
std::string whyNoFuse() {
  if (!SORVEL_HAVE_FUSE) {
    return "filpac was built without FUSE (pkg-config found no fuse3)";
  }
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  }
  ::close(fd);
  if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
    return "not root, and no /usr/bin/fusermount3 to mount with";
  }
  return {};
}

// Waits for `pid` up to `limit`; its status (128 + signal), or -1 if it
// did not end.
int waitBounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (got < 0 || std::chrono::steady_clock::now() > end) {
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// "filpac: SUBJECT: WHAT" and the newline.
std::string said(const std::string& subject, const std::string& what) {
  std::string line = "filpac: ";
  line += subject;
  line += ": ";
  line += what;
  line += '\n';
  return line;
}

std::string bytesOf(const std::vector<std::byte>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::string pseudoRandom(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) {
    c = static_cast<char>(generator() & 0xFF);
  }
  return data;
}

class MountTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = whyNoFuse(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  void TearDown() override {
    // A mount whose server was killed (by the watchdog, or by a test)
    // answers ENOTCONN and is unmounted all the same.
    struct statfs system = {};
    const bool dead = ::statfs(mountPoint().c_str(), &system) != 0 && errno == ENOTCONN;
    if (dead || fuseMountedAt(mountPoint())) {
      if (::umount2(mountPoint().c_str(), 0) != 0) {
        (void)::umount2(mountPoint().c_str(), MNT_DETACH);
      }
    }
    stopServer();
  }

  std::string mountPoint() const { return mount_.path(); }
  std::string at(const std::string& name) const { return mountPoint().append("/").append(name); }

  // Writes the archive `name` among the inputs and returns its path.
  std::string archive(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    writeFile(path, bytes);
    return path;
  }

  // Starts `filpac mount -f ARCHIVES... DIR` and waits (boundedly) for the
  // mount; false, with what filpac said, when it ended instead.
  ::testing::AssertionResult serve(const std::vector<std::string>& archives,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {FILPAC_BINARY, "mount", "-f"};
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(), archives.begin(), archives.end());
    words.push_back(mountPoint());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string errPath = inputs_.file("server.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed =
        ::posix_spawn(&server_, FILPAC_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      server_ = -1;
      return ::testing::AssertionFailure() << "cannot start filpac: " << std::strerror(failed);
    }
    startWatchdog();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fuseMountedAt(mountPoint())) {
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        return ::testing::AssertionFailure() << "filpac mount ended: " << readFile(errPath);
      }
      if (std::chrono::steady_clock::now() > end) {
        return ::testing::AssertionFailure() << "no mount after 20 s";
      }
      std::this_thread::sleep_for(2ms);
    }
    return ::testing::AssertionSuccess();
  }

  // Ends the server: after an unmount it ends by itself; otherwise it is
  // killed. Returns its status, or -1.
  int stopServer() {
    if (server_ < 0) {
      return -1;
    }
    int status = waitBounded(server_, 10s);
    if (status < 0) {
      ::kill(server_, SIGKILL);
      status = waitBounded(server_, 10s);
    }
    server_ = -1;
    stopWatchdog();
    return status;
  }

  std::string serverErrors() { return readFile(inputs_.file("server.err")); }
  // The server ended as a mount ends from outside: status 0, and nothing
  // said, unless the kernel ended the connection with ECONNABORTED as the
  // mount went (it may, after a lazy unmount above all), which the FUSE
  // library itself writes as this line.
  void expectQuietEnd() {
    EXPECT_EQ(stopServer(), 0);
    const std::string said = serverErrors();
    if (said != "fuse: reading device: Software caused connection abort\n") {
      EXPECT_EQ(said, "");
    }
  }

  // A run of filpac (or another program) that cannot hang either.
  RunResult run(const std::string& binary, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.watchdogSeconds = 20;
    options.environment = {"LC_ALL=C"};
    return runProgram(binary, options);
  }
  RunResult filpac(std::vector<std::string> args) { return run(FILPAC_BINARY, std::move(args)); }

  TempDir inputs_;
  TempDir mount_;
  pid_t server_ = -1;

private:
  // Kills the server once a test has run 60 s, so that a mount that stopped
  // answering fails the test instead of hanging it.
  void startWatchdog() {
    stopWatchdog();
    done_ = false;
    const pid_t pid = server_;
    watchdog_ = std::thread([this, pid] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_for(lock, 60s, [this] { return done_; })) {
        ::kill(pid, SIGKILL);
      }
    });
  }
  void stopWatchdog() {
    if (watchdog_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      wake_.notify_all();
      watchdog_.join();
    }
  }

  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// An archive of sizes around the page and the read sizes, with an empty
// entry, large enough that its data is not held in memory.
std::string sizedArchive() {
  ArchiveWriter writer;
  const std::size_t sizes[] = {1, 4095, 4096, 4097, 131072, 131073, 1500000, 0, 77};
  unsigned seed = 1;
  for (const std::size_t size : sizes) {
    writer.add(std::string("f").append(std::to_string(size)), pseudoRandom(size, seed++));
  }
  return writer.build();
}

TEST_F(MountTest, EveryFileIsByteExactAgainstTheLibrary) {
  const std::string path = archive("sized.pac", sizedArchive());
  ASSERT_TRUE(serve({path}));
  const filpac::Archive library = filpac::Archive::open(path);
  std::vector<std::string> names;
  for (const filpac::Entry& entry : library.entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(readFile(at(entry.name)), bytesOf(library.read(entry.index))) << entry.name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listDirectory(mountPoint()), names);
}

TEST_F(MountTest, LsLongShowsEverySizeAndTheArchivesOwnerAndTime) {
  const std::string path = archive("sized.pac", sizedArchive());
  ASSERT_TRUE(serve({path}));
  struct stat file = {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  const filpac::Archive library = filpac::Archive::open(path);
  std::vector<filpac::Entry> entries = library.entries();
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::uint64_t blocks = 0;
  std::size_t width = 0;
  for (const filpac::Entry& entry : entries) {
    width = std::max(width, std::to_string(entry.size).size());
  }
  std::string lines;
  for (const filpac::Entry& entry : entries) {
    blocks += (entry.size + 511) / 512;
    std::string size = std::to_string(entry.size);
    size.insert(size.begin(), width - size.size(), ' ');
    lines += "-r--r--r-- 1 ";
    lines += std::to_string(file.st_uid) + " " + std::to_string(file.st_gid) + " " + size + " " +
             std::to_string(file.st_mtim.tv_sec) + " " + entry.name + "\n";
  }
  const RunResult ls = run("/bin/ls", {"-ln", "--time-style=+%s", mountPoint()});
  EXPECT_EQ(ls.out, std::string("total ").append(std::to_string((blocks + 1) / 2)) + "\n" + lines);
  EXPECT_EQ(ls.err, "");
  EXPECT_EQ(ls.status, 0);
}

TEST_F(MountTest, StatOfFilesAndTheRootIsStableAndReadOnly) {
  const std::string path = archive("sized.pac", sizedArchive());
  ASSERT_TRUE(serve({path}));
  struct stat file = {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  const std::string format = "%F|%s|%a|%h|%u|%g|%Y|%X|%Z";
  const std::string times = std::to_string(file.st_mtim.tv_sec);
  const std::string owner = std::to_string(file.st_uid) + "|" + std::to_string(file.st_gid);
  const std::string tail = "|" + owner + "|" + times + "|" + times + "|" + times + "\n";
  const std::string expected = std::string("regular file|4097|444|1").append(tail) +
                               std::string("regular empty file|0|444|1").append(tail) +
                               std::string("directory|0|555|2").append(tail);
  const std::vector<std::string> args = {"-c", format, at("f4097"), at("f0"), mountPoint()};
  const RunResult first = run("/usr/bin/stat", args);
  EXPECT_EQ(first.out, expected);
  EXPECT_EQ(first.status, 0);
  // Reading changes nothing the attributes say.
  (void)readFile(at("f4097"));
  EXPECT_EQ(run("/usr/bin/stat", args).out, expected);

  // Nothing can be written, made or removed.
  EXPECT_EQ(::open(at("f1").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::mkdir(at("new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::unlink(at("f1").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
}

// Which entries extraction writes is what the mount shows, each with its
// data: names refused, entries of size 0, data outside, equal names.
TEST_F(MountTest, NamesAreTheOnesExtractionGives) {
  ArchiveWriter writer;
  writer.add("keep.txt", "kept")
      .add("../up", "traversal")
      .add("a/b", "slash")
      .add("a\\b", "backslash")
      .add("c:d", "colon")
      .add("..", "dotdot")
      .add(".", "dot")
      .add("bad\xff", "not UTF-8")
      .add("bell\a", "control")
      .add("twice", "first of two")
      .add("twice", "second of two")
      .add("empty", "")
      .add("thrice", "first of three");
  // The later "thrice" has data outside the archive: extraction refuses
  // it, and the earlier one is the file.
  writer.addRecord("thrice", 100, 0x00FFFFFF).addRecord("outside", 5, 0x00FFFFFF);
  writer.addRecord("zero-far", 0, 0x00FFFFFF);
  const std::string path = archive("names.pac", writer.build());
  ASSERT_TRUE(serve({path}));

  const RunResult found =
      run("/usr/bin/find", {mountPoint(), "-mindepth", "1", "-printf", "%y %s %P\n"});
  // In directory order, the order the listing gives.
  EXPECT_EQ(found.out, "f 4 keep.txt\nf 13 twice\nf 0 empty\nf 14 thrice\nf 0 zero-far\n");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(readFile(at("twice")), "second of two");
  EXPECT_EQ(readFile(at("thrice")), "first of three");
  EXPECT_EQ(readFile(at("empty")), "");
  const struct {
    const char* name;
  } hidden[] = {{"../up"}, {"a"}, {"c:d"}, {"a\\b"}, {"bad\xff"}, {"bell\a"}, {"outside"}};
  for (const auto& name : hidden) {
    struct stat status = {};
    EXPECT_EQ(::lstat(at(name.name).c_str(), &status), -1) << name.name;
    EXPECT_EQ(errno, ENOENT) << name.name;
  }
}

// A listing longer than one of the kernel's buffers continues where the
// last one stopped: every shown entry once, in directory order, with the
// refused ones and the superseded ones left out wherever they fall.
TEST_F(MountTest, ALongListingContinuesAcrossTheKernelsBuffers) {
  ArchiveWriter writer;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::to_string(100000 + i).substr(1);
    if (i % 7 == 3) {
      writer.add(std::string("bad/").append(name), "refused");
      continue;
    }
    if (i % 11 == 5) {
      // Superseded by the one right after it.
      name = std::string("d").append(name);
      writer.add(name, "earlier");
    }
    writer.add(name, name);
    expected += "f ";
    expected += std::to_string(name.size()) + " " + name + "\n";
  }
  const std::string path = archive("long.pac", writer.build());
  ASSERT_TRUE(serve({path}));
  const RunResult found =
      run("/usr/bin/find", {mountPoint(), "-mindepth", "1", "-printf", "%y %s %P\n"});
  EXPECT_EQ(found.out, expected);
  EXPECT_EQ(found.status, 0);
}

// The kernel keeps a directory's first listing and lists from it again:
// a second listing, and one resumed at a position the first gave, show
// exactly what the first showed.
TEST_F(MountTest, AListingReadAgainOrResumedIsTheFirst) {
  ArchiveWriter writer;
  for (int i = 0; i < 2000; ++i) {
    writer.add(std::to_string(100000 + i).substr(1), "x");
  }
  const std::string path = archive("again.pac", writer.build());
  ASSERT_TRUE(serve({path}));
  struct Line {
    std::string name;
    long position; // where the listing continues after it
  };
  const auto listFrom = [this](long position) {
    std::vector<Line> lines;
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(mountPoint().c_str()), &::closedir);
    if (directory == nullptr) {
      ADD_FAILURE() << "opendir: " << std::strerror(errno);
      return lines;
    }
    if (position >= 0) {
      ::seekdir(directory.get(), position);
    }
    while (const dirent* item = ::readdir(directory.get())) {
      lines.push_back({item->d_name, ::telldir(directory.get())});
    }
    return lines;
  };
  const std::vector<Line> first = listFrom(-1);
  ASSERT_EQ(first.size(), 2002U);
  const auto names = [](const std::vector<Line>& lines, std::size_t from) {
    std::string all;
    for (std::size_t k = from; k < lines.size(); ++k) {
      all += lines[k].name;
      all += '\n';
    }
    return all;
  };
  EXPECT_EQ(names(listFrom(-1), 0), names(first, 0));
  for (const std::size_t after :
       {std::size_t{0}, std::size_t{1}, std::size_t{700}, first.size() - 2}) {
    EXPECT_EQ(names(listFrom(first[after].position), 0), names(first, after + 1)) << after;
  }
}

TEST_F(MountTest, ReadsAtAnyOffsetAndPastTheEnd) {
  const std::string path = archive("sized.pac", sizedArchive());
  ASSERT_TRUE(serve({path}));
  const filpac::Archive library = filpac::Archive::open(path);
  const std::uint32_t index = *library.locate("f1500000");
  const std::string expected = bytesOf(library.read(index));
  const int fd = ::open(at("f1500000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::mt19937 generator(7);
  std::string buffer(300000, '\0');
  for (int i = 0; i < 200; ++i) {
    const std::size_t offset = generator() % (expected.size() + 1000);
    const std::size_t size = generator() % buffer.size();
    const ssize_t got = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
    const std::size_t want =
        offset >= expected.size() ? 0 : std::min(size, expected.size() - offset);
    ASSERT_EQ(got, static_cast<ssize_t>(want)) << offset << " " << size;
    ASSERT_EQ(buffer.substr(0, want), expected.substr(std::min(offset, expected.size()), want));
  }
  // Far past the end, and the last byte.
  EXPECT_EQ(::pread(fd, buffer.data(), 10, 1LL << 40), 0);
  EXPECT_EQ(::pread(fd, buffer.data(), 10, static_cast<off_t>(expected.size() - 1)), 1);
  EXPECT_EQ(buffer[0], expected.back());
  ::close(fd);
}

TEST_F(MountTest, ManyReadersAtOnceEachGetTheirBytes) {
  ArchiveWriter writer;
  for (int i = 0; i < 24; ++i) {
    writer.add(
        std::string("r").append(std::to_string(i)),
        pseudoRandom(200000 + 4099 * static_cast<std::size_t>(i), 100 + static_cast<unsigned>(i)));
  }
  const std::string path = archive("many.pac", writer.build());
  ASSERT_TRUE(serve({path}));
  const filpac::Archive library = filpac::Archive::open(path);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 24; ++t) {
    readers.emplace_back([&, t] {
      // Each reads its own file, then a neighbour's by small pieces.
      for (const int i : {t, (t + 7) % 24}) {
        const std::string name = std::string("r").append(std::to_string(i));
        const std::string expected = bytesOf(library.read(*library.locate(name)));
        const int fd = ::open(at(name).c_str(), O_RDONLY | O_CLOEXEC);
        std::string got;
        char piece[3001];
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0) {
          got.append(piece, static_cast<std::size_t>(n));
        }
        if (fd >= 0) {
          ::close(fd);
        }
        if (got != expected) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MountTest, SeveralArchivesAreADirectoryEach) {
  const std::string first =
      archive("one.pac", ArchiveWriter().add("x", "one x").add("y", "y").build());
  ASSERT_EQ(::mkdir(inputs_.file("sub").c_str(), 0755), 0);
  const std::string second = archive("sub/two.pac", ArchiveWriter().add("x", "two x").build());
  ASSERT_TRUE(serve({first, second}));
  const RunResult found =
      run("/usr/bin/find", {mountPoint(), "-mindepth", "1", "-printf", "%y %m %P\n"});
  EXPECT_EQ(found.out,
            "d 555 one.pac\nf 444 one.pac/x\nf 444 one.pac/y\nd 555 two.pac\nf 444 two.pac/x\n");
  EXPECT_EQ(readFile(at("one.pac/x")), "one x");
  EXPECT_EQ(readFile(at("two.pac/x")), "two x");
  struct stat root = {};
  ASSERT_EQ(::stat(mountPoint().c_str(), &root), 0);
  EXPECT_EQ(root.st_nlink, 4u);
}

TEST_F(MountTest, DataCutAwayUnderTheMountIsAnErrorAndTheSizesStay) {
  ArchiveWriter writer;
  writer.add("front", pseudoRandom(100000, 1)).add("back", pseudoRandom(400000, 2));
  const std::string bytes = writer.build();
  const std::string path = archive("cut.pac", bytes);
  ASSERT_TRUE(serve({path}));
  const std::string before = run("/bin/ls", {"-ln", "--time-style=+%s", mountPoint()}).out;
  // Cut in the middle of "back".
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() - 200000)), 0);
  EXPECT_EQ(readFile(at("front")), bytes.substr(bytes.size() - 500000, 100000));
  const int fd = ::open(at("back").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  // What is still there reads; what is gone is EIO, however often asked,
  // and so is a read that runs across the cut (never a short read, which
  // would have the kernel take the file for shorter): the bytes that come
  // from the archive are counted as they come, so that a cut at any time
  // before that is seen.
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(sizeof buffer));
  for (const off_t offset : {300000, 300000, 198000, 199999}) {
    errno = 0;
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, offset), -1) << offset;
    EXPECT_EQ(errno, EIO) << offset;
  }
  struct stat status = {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  EXPECT_EQ(status.st_size, 400000);
  ::close(fd);
  EXPECT_EQ(run("/bin/ls", {"-ln", "--time-style=+%s", mountPoint()}).out, before);
}

// An archive replaced under the mount (as filpac's own edits replace it,
// by a new file renamed over it) leaves the mount serving the archive it
// opened: its names, sizes and bytes, until it is unmounted.
TEST_F(MountTest, AnArchiveReplacedUnderTheMountIsStillTheOneServed) {
  const std::string before = ArchiveWriter().add("old", "old bytes").add("both", "was").build();
  const std::string path = archive("replaced.pac", before);
  ASSERT_TRUE(serve({path}));
  const std::string listed = run("/bin/ls", {"-ln", "--time-style=+%s", mountPoint()}).out;
  const std::string next = archive("next.pac", ArchiveWriter().add("both", "is now").build());
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(readFile(at("old")), "old bytes");
  EXPECT_EQ(readFile(at("both")), "was");
  EXPECT_EQ(run("/bin/ls", {"-ln", "--time-style=+%s", mountPoint()}).out, listed);
  EXPECT_EQ(filpac({"unmount", mountPoint()}).status, 0);
  expectQuietEnd();
}

TEST_F(MountTest, UnmountWhileAFileIsOpen) {
  const std::string path = archive("open.pac", ArchiveWriter().add("held", "held bytes").build());
  ASSERT_TRUE(serve({path}));
  const int fd = ::open(at("held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Refused while busy, and the mount goes on.
  const RunResult busy = filpac({"unmount", mountPoint()});
  EXPECT_EQ(busy.err, said(mountPoint(), "cannot unmount: Device or resource busy"));
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(fuseMountedAt(mountPoint()));
  // Lazily: the name goes at once, the open file is still served.
  const RunResult lazy = filpac({"unmount", "--lazy", mountPoint()});
  EXPECT_EQ(lazy.err, "");
  EXPECT_EQ(lazy.status, 0);
  EXPECT_FALSE(fuseMountedAt(mountPoint()));
  EXPECT_EQ(listDirectory(mountPoint()), std::vector<std::string>{});
  char buffer[64] = {};
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 10);
  EXPECT_EQ(std::string(buffer), "held bytes");
  ::close(fd);
  // With the last file closed the server ends, with status 0.
  expectQuietEnd();
}

// A server killed leaves a mount that answers ENOTCONN: filpac unmount
// still ends it.
TEST_F(MountTest, AMountWhoseServerDiedIsUnmounted) {
  const std::string path = archive("dead.pac", ArchiveWriter().add("x", "x").build());
  ASSERT_TRUE(serve({path}));
  ASSERT_EQ(::kill(server_, SIGKILL), 0);
  EXPECT_EQ(stopServer(), 128 + SIGKILL);
  struct statfs system = {};
  EXPECT_EQ(::statfs(mountPoint().c_str(), &system), -1);
  EXPECT_EQ(errno, ENOTCONN);
  const RunResult unmounted = filpac({"unmount", mountPoint()});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_EQ(::statfs(mountPoint().c_str(), &system), 0);
  EXPECT_FALSE(fuseMountedAt(mountPoint()));
}

TEST_F(MountTest, ASecondMountOnTheSameDirectoryIsRefused) {
  const std::string path = archive("a.pac", ArchiveWriter().add("x", "x").build());
  const std::string empty = archive("empty.pac", ArchiveWriter().build());
  ASSERT_TRUE(serve({empty}));
  // Even on an empty mount, which is an empty directory.
  for (const std::string& second : {path, empty}) {
    const RunResult again = filpac({"mount", second, mountPoint()});
    EXPECT_EQ(again.err, said(mountPoint(),
                              "cannot mount there: a FUSE file system is mounted there already"));
    EXPECT_EQ(again.status, 1);
  }
  EXPECT_TRUE(fuseMountedAt(mountPoint()));
  EXPECT_EQ(filpac({"unmount", mountPoint()}).status, 0);
  expectQuietEnd();
}

// fusermount3 -u ends a mount as filpac unmount does, and the server
// ends with status 0.
TEST_F(MountTest, FusermountEndsItToo) {
  if (::access("/usr/bin/fusermount3", X_OK) != 0) {
    GTEST_SKIP() << "no /usr/bin/fusermount3 (the fuse3 package)";
  }
  const std::string path = archive("fm.pac", ArchiveWriter().add("x", "x").build());
  ASSERT_TRUE(serve({path}));
  const RunResult unmounted = run("/usr/bin/fusermount3", {"-u", mountPoint()});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  expectQuietEnd();
  EXPECT_FALSE(fuseMountedAt(mountPoint()));
}

TEST_F(MountTest, WithoutForegroundItReturnsWithTheMountReady) {
  const std::string path = archive("bg.pac", ArchiveWriter().add("x", "background").build());
  const RunResult mounted = filpac({"mount", path, mountPoint()});
  EXPECT_EQ(mounted.out, "");
  EXPECT_EQ(mounted.err, "");
  EXPECT_EQ(mounted.status, 0);
  ASSERT_TRUE(fuseMountedAt(mountPoint()));
  EXPECT_EQ(run("/bin/cat", {at("x")}).out, "background");
  const RunResult unmounted = filpac({"unmount", mountPoint()});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_FALSE(fuseMountedAt(mountPoint()));
}

TEST_F(MountTest, SigtermSigintAndSighupEndTheForegroundMountCleanly) {
  const std::string path = archive("sig.pac", ArchiveWriter().add("x", "x").build());
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_TRUE(serve({path}));
    ASSERT_EQ(::kill(server_, signalNumber), 0);
    EXPECT_EQ(stopServer(), 0) << signalNumber;
    EXPECT_FALSE(fuseMountedAt(mountPoint())) << signalNumber;
    EXPECT_EQ(serverErrors(), "") << signalNumber;
  }
}

// In the foreground, what the FUSE library writes itself reaches standard
// error, while the mount is made and while it serves: with -o debug, its
// version, then a line for every request from the kernel's first (INIT,
// which comes only once the mount is made) on.
TEST_F(MountTest, InTheForegroundFusesOwnMessagesAreShownWhileItServes) {
  const std::string path = archive("log.pac", ArchiveWriter().add("x", "logged").build());
  ASSERT_TRUE(serve({path}, {"-o", "debug"}));
  EXPECT_EQ(readFile(at("x")), "logged");
  ASSERT_EQ(filpac({"unmount", mountPoint()}).status, 0);
  EXPECT_EQ(stopServer(), 0);
  const std::string written = serverErrors();
  EXPECT_EQ(written.rfind("FUSE library version: ", 0), 0U) << written;
  for (const char* request : {"opcode: INIT", "opcode: LOOKUP", "opcode: OPEN", "opcode: READ"}) {
    EXPECT_NE(written.find(request), std::string::npos) << request << "\n" << written;
  }
  EXPECT_EQ(written.find("filpac: "), std::string::npos) << written;
}

// -o reaches the kernel, and read-only stays whatever it says.
TEST_F(MountTest, OptionsPassAndReadOnlyStays) {
  const std::string path = archive("o.pac", ArchiveWriter().add("x", "x").build());
  ASSERT_TRUE(serve({path}, {"-o", "rw", "-o", "allow_other"}));
  std::string line;
  for (std::string rest = readFile("/proc/self/mountinfo"); !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (rest.substr(0, end).find(std::string(" ").append(mountPoint()).append(" ")) !=
        std::string::npos) {
      line = rest.substr(0, end);
    }
    rest.erase(0, end + 1);
  }
  // The mount's options, then after " - " the type, the source and the
  // super block's options.
  EXPECT_NE(line.find(" ro,"), std::string::npos) << line;
  EXPECT_NE(line.find(" - fuse filpac "), std::string::npos) << line;
  EXPECT_NE(line.find("allow_other"), std::string::npos) << line;
  EXPECT_EQ(::open(at("x").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EROFS);
}

// Everything that keeps a mount from being made: one line, status 1 or 2,
// and nothing mounted.
TEST_F(MountTest, WhatCannotBeMountedSaysOneLine) {
  const std::string good = archive("good.pac", ArchiveWriter().add("x", "x").build());
  const std::string notArchive = archive("plain.txt", "just some text, no signature here");
  ASSERT_EQ(::mkdir(inputs_.file("full").c_str(), 0755), 0);
  writeFile(inputs_.file("full/f"), "f");
  ASSERT_EQ(::mkdir(inputs_.file("other").c_str(), 0755), 0);
  const std::string twin = archive("other/good.pac", ArchiveWriter().build());
  const std::string dir = mountPoint();
  const struct {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"mount", good, inputs_.file("full")},
       said(inputs_.file("full"), "cannot mount there: the directory is not empty"),
       1},
      {{"mount", good, good}, said(good, "cannot mount there: Not a directory"), 1},
      {{"mount", good, inputs_.file("missing")},
       said(inputs_.file("missing"), "cannot mount there: No such file or directory"),
       1},
      {{"mount", notArchive, dir}, said(notArchive, "not a FILPAC archive"), 1},
      {{"mount", inputs_.file("none.pac"), dir},
       said(inputs_.file("none.pac"), "cannot open: No such file or directory"),
       1},
      {{"mount", good, twin, dir},
       said(twin, "cannot mount: another archive has its name good.pac"),
       1},
      {{"mount", inputs_.file("other"), dir},
       said(inputs_.file("other"), "cannot mount: not a regular file"),
       1},
      {{"mount", good, inputs_.file("other"), dir},
       said(inputs_.file("other"), "cannot mount: not a regular file"),
       1},
      {{"mount", "-o", "no_such_option", good, dir},
       "filpac: mount: cannot mount: unknown option(s): `-o no_such_option'\n",
       1},
      {{"mount", good},
       "filpac: DIR: an archive and the directory to mount it on are needed\n"
       "Try 'filpac --help' for more information.\n",
       2},
      {{"unmount", dir}, said(dir, "cannot unmount: no FUSE file system is mounted there"), 1},
      {{"unmount", good}, said(good, "cannot unmount: no FUSE file system is mounted there"), 1},
      {{"unmount", inputs_.file("missing")},
       said(inputs_.file("missing"), "cannot unmount: No such file or directory"),
       1},
      {{"unmount"},
       "filpac: DIR is required\n"
       "Try 'filpac --help' for more information.\n",
       2},
  };
  for (const auto& c : cases) {
    const RunResult result = filpac(c.args);
    EXPECT_EQ(result.err, c.err) << c.args[1];
    EXPECT_EQ(result.out, "") << c.args[1];
    EXPECT_EQ(result.status, c.status) << c.args[1];
    EXPECT_FALSE(fuseMountedAt(dir)) << c.args[1];
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{}) << c.args[1];
  }
}

// Without /dev/fuse, or as a user other than root without the helper that
// mounts for them: each is seen before anything is tried. Both run in a
// mount namespace of their own, where the device or the helper is hidden.
TEST_F(MountTest, WithoutTheDeviceOrTheHelperItSaysSo) {
  const MountNamespace& space = mountNamespace();
  if (space.prefix.empty()) {
    GTEST_SKIP() << "no mount namespace: " << space.refusals;
  }
  const std::string good = archive("good.pac", ArchiveWriter().add("x", "x").build());
  // Another user must reach the archive and the directory.
  ASSERT_EQ(::chmod(inputs_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(good.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(mountPoint().c_str(), 0755), 0);
  const std::string run = "exec '" + sorvel::test::filpacForOtherUser() + "' mount -f '" + good +
                          "' '" + mountPoint() + "'";
  const bool otherUser = space.prefix == "unshare -m" && ::access("/usr/bin/setpriv", X_OK) == 0;
  const struct {
    const char* what;
    std::string script;
    std::string err;
    bool runs;
  } cases[] = {
      {"no device", "mount -t tmpfs tmpfs /dev && " + run,
       said("/dev/fuse", "cannot mount without it: No such file or directory"), true},
      {"no helper",
       "if [ -e /usr/bin/fusermount3 ]; then mount --bind /dev/null /usr/bin/fusermount3 || exit "
       "99; fi; export PATH=/nonexistent; exec /usr/bin/setpriv --reuid=65534 --regid=65534 "
       "--clear-groups /bin/sh -c \"" +
           run + "\"",
       said("fusermount3", "cannot mount without it: not found (it comes with fuse3)"), otherUser},
  };
  for (const auto& c : cases) {
    if (!c.runs) {
      std::cout << "[ SKIPPED  ] " << c.what
                << ": needs root outside a user namespace and setpriv, to run as another user\n";
      continue;
    }
    // "unshare -m" or "unshare -rm", then the shell.
    std::vector<std::string> words = {space.prefix.substr(space.prefix.find(' ') + 1), "/bin/sh",
                                      "-c", c.script};
    const RunResult result = this->run("/usr/bin/unshare", words);
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_FALSE(fuseMountedAt(mountPoint())) << c.what;
  }
}

#endif

} // namespace
} // namespace sorvel::test
