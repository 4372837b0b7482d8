// Whole-binary tests of what stands at an entry's name: names that are not
// plain, links, FIFOs, devices, sockets, the run's own standard streams and
// another user's file are refused and left as they were; the user's own
// regular file is written in place.
#include "testing/archive_writer.h"
#include "testing/listed_archive.h"
#include "testing/run_expectations.h"
#include "testing/special_files.h"
#include "testing/test_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace sorvel {
namespace {

using test::ArchiveWriter;
using test::Names;
using test::nuls;
using test::RunOptions;
using test::RunResult;
using test::StdoutMode;
using BinaryTest = test::SorvelRunTest;

const std::string& kBorder = test::kBorderLine;
const std::string& kTop = test::kTableTop;

TEST_F(BinaryTest, NamesThatAreNotPlainAndWhatStandsInTheWayAreRefused) {
  const std::string outside = inputs_.file("outside");
  test::writeFile(outside, "untouched");
  // Where no link can be made (Wine), the rest runs without the links.
  const std::string noLink = test::symbolicLinkOrWhyNot(outside, work_.file("LINK"));
  if (noLink.empty()) {
    ASSERT_EQ(test::symbolicLinkOrWhyNot(inputs_.file("absent"), work_.file("DANGLING")), "");
  }
  ASSERT_EQ(test::makeDirectory(work_.file("DIR")), 0);

  std::vector<std::string> names = {std::string("."),   std::string(".."),  std::string("..\\a"),
                                    std::string("a/b"), std::string("c:d"), std::string("\0ABC", 4),
                                    std::string("DIR")};
  Names left = {"DIR"};
  if (noLink.empty()) {
    names.insert(names.end(), {"LINK", "DANGLING"});
    left = {"DANGLING", "DIR", "LINK"};
  }
  std::vector<std::string> args;
  std::string expected;
  for (const std::string& name : names) {
    std::string raw = name;
    raw.resize(13, '\0');
    args.push_back(
        input("archive" + std::to_string(args.size()), ArchiveWriter().add(name, "data").build()));
    expected += kTop + "| 0x000030 |     4 | " + raw + " |\n" +
                "catch Cannot open or create file '" + raw + "'\n";
  }
  expectRow({.args = args,
             .out = expected,
             .status = 1,
             .files = left,
             .contents = {{outside, "untouched"}}});
  EXPECT_EQ(inputs_.list().size(), args.size() + 1); // nothing new beside the archives
  if (!noLink.empty()) {
    GTEST_SKIP() << "the links at the names were not tried: " << noLink;
  }
}

TEST_F(BinaryTest, SameArchiveTwiceOverwritesItsFiles) {
  const std::string a = input("a.pac", ArchiveWriter().add("X", "x1").build());
  const std::string table = kTop + "| 0x000030 |     2 | X" + nuls(12) + " |\n" + kBorder;
  test::writeFile(work_.file("X"), "previous content");
  ASSERT_EQ(::chmod(work_.file("X").c_str(), test::kOnWindows ? S_IREAD | S_IWRITE : 0604), 0);
  struct stat before;
  ASSERT_EQ(::stat(work_.file("X").c_str(), &before), 0);
  expectRow({.args = {a, a}, .out = table + table, .files = Names{"X"}, .contents = {{"X", "x1"}}});
  // The same file, emptied and written: its inode and mode stay.
  struct stat after;
  ASSERT_EQ(::stat(work_.file("X").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino); // (0 on Windows)
  EXPECT_EQ(after.st_mode, before.st_mode);
}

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

// The links to the file at `path`.
std::uintmax_t linksOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t links =
      std::filesystem::hard_link_count(std::filesystem::u8path(path), error);
  EXPECT_FALSE(error) << path;
  return links;
}

#ifdef _WIN32
// A row whose object Windows has not: it skips with the reason.
#define SORVEL_NOT_ON_WINDOWS(label, reason)                                                       \
  {                                                                                                \
    label, [](const std::string&, int&) { return std::string(reason); },                           \
        [](const std::string&, int) {}                                                             \
  }
#else
struct stat statusAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}
#endif

#ifndef _WIN32
std::string why(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}
#endif

const HostileObject kHostileObjects[] = {
    {"HardLink",
     [](const std::string& path, int&) {
       test::writeFile(path, "linked");
       return test::hardLinkOrWhyNot(path, path + ".other");
     },
     [](const std::string& path, int) {
       EXPECT_EQ(test::readFile(path), "linked");
       EXPECT_EQ(test::readFile(path + ".other"), "linked");
       if (!test::kOnWindows) { // where the C library counts no links
         EXPECT_EQ(linksOf(path), 2u);
       }
     }},
#ifdef _WIN32
    SORVEL_NOT_ON_WINDOWS("FifoWithoutReader", "Windows has no FIFOs"),
    SORVEL_NOT_ON_WINDOWS("FifoWithReader", "Windows has no FIFOs"),
    SORVEL_NOT_ON_WINDOWS("CharacterDevice", "Windows makes no device node at a name"),
    SORVEL_NOT_ON_WINDOWS("Socket", "Windows has no socket at a name"),
#else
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
#endif
    {"StandardOutputItself", [](const std::string&, int&) { return std::string(); },
     // The file holds the listing and nothing of the entry (checked below).
     [](const std::string& path, int) { EXPECT_EQ(linksOf(path), 1u); }, false, true},
    {"StandardErrorItself", [](const std::string&, int&) { return std::string(); },
     // Nothing was written to standard error, the entry's data neither.
     [](const std::string& path, int) { EXPECT_EQ(test::readFile(path), ""); }, false, false, true},
#ifdef _WIN32
    {"AnotherUsersFileInASharedDirectory",
     [](const std::string&, int&) { return std::string("Windows has no file owners by user id"); },
     [](const std::string&, int) {}, true},
#else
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
#endif
};

class HostileObjectTest : public BinaryTest, public ::testing::WithParamInterface<HostileObject> {};

TEST_P(HostileObjectTest, IsRefusedAndLeftAsItWas) {
  const HostileObject& object = GetParam();
  std::string directory = work_.path();
  if (object.sharedDirectory) {
    directory = work_.file("shared");
    ASSERT_EQ(test::makeDirectory(directory), 0);
    if (!test::kOnWindows) {
      ASSERT_EQ(::chmod(directory.c_str(), 01777), 0);
    }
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
  const RunResult result = runWith(options);
  const std::string listing = kTop + "| 0x000030 |     4 | NAME" + nuls(9) + " |\n" +
                              "catch Cannot open or create file 'NAME" + nuls(9) + "'\n";
  if (object.isStandardOutput) {
    expectLeft(result, {.status = 1, .contents = {{path, test::textLines(listing)}}});
  } else {
    expectLeft(result, {.out = listing, .status = 1});
  }
  object.check(path, held);
  if (held >= 0) {
    ::close(held);
  }
}

INSTANTIATE_TEST_SUITE_P(AtTheName, HostileObjectTest, ::testing::ValuesIn(kHostileObjects),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(BinaryTest, OwnFileInASharedDirectoryIsWritten) {
  if (test::kOnWindows) {
    GTEST_SKIP() << "Windows has no shared directories of the sticky kind";
  }
  // The counterpart of the shared-directory case: the user's own file.
  const std::string shared = work_.file("shared");
  ASSERT_EQ(test::makeDirectory(shared), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  test::writeFile(shared + "/NAME", "earlier");
  RunOptions options = inWork({input("a.pac", ArchiveWriter().add("NAME", "data").build())});
  options.cwd = shared;
  expectLeft(runWith(options),
             {.out = kTop + "| 0x000030 |     4 | NAME" + nuls(9) + " |\n" + kBorder,
              .files = Names{"NAME"},
              .filesIn = shared,
              .contents = {{shared + "/NAME", "data"}}});
}

} // namespace
} // namespace sorvel
