// Whole-binary tests of filpac create: the exact bytes of the archive, of
// standard output and standard error, the exit status, and what is left in
// the directories afterwards.
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/program_for_other_user.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::kOnWindows;
using sorvel::test::linuxOnly;
using sorvel::test::makeDirectory;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using Names = std::vector<std::string>;

const std::string kAnySize = "; a name of 11 bytes or fewer holds any size";

class CreateTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_->path();
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  // Runs `script` with /bin/sh in the working directory, filpac as $0.
  RunResult shell(const std::string& script) {
    RunOptions options;
    options.args = {"-c", script, FILPAC_BINARY};
    options.cwd = work_->path();
    return sorvel::test::runProgram("/bin/sh", options);
  }
  std::string path(const std::string& name) const { return work_->file(name); }
  // A file under the working directory, with the directories it needs.
  void file(const std::string& name, const std::string& bytes) {
    makeParents(name);
    sorvel::test::writeFile(path(name), bytes);
  }
  // A sparse file of `size` bytes.
  void sized(const std::string& name, std::uint64_t size) {
    makeParents(name);
    sorvel::test::makeSparse(path(name), "", static_cast<std::int64_t>(size));
  }
  void makeParents(const std::string& name) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      makeDirectory(path(name.substr(0, slash)));
    }
  }
  Names left() const { return work_->list(); }
  // Starts again in a new empty working directory.
  void fresh() { work_ = std::make_unique<TempDir>(); }

  std::unique_ptr<TempDir> work_ = std::make_unique<TempDir>();
};

TEST_F(CreateTest, WritesHeaderDirectoryAndDataInArgumentOrder) {
  file("in/b.txt", "second");
  file("in/empty", "");
  file("a.txt", "first!");
  file("in/twelve_bytes", "12");
  const std::string expected = ArchiveWriter()
                                   .add("b.txt", "second")
                                   .add("empty", "")
                                   .add("a.txt", "first!")
                                   .add("twelve_bytes", "12")
                                   .build();
  expectRun(run({"create", "out.pac", "in/b.txt", "in/empty", "a.txt", "in/twelve_bytes"}), "", "",
            0);
  EXPECT_EQ(readFile(path("out.pac")), expected);
  // The short form, and the same bytes again for the same inputs.
  expectRun(run({"c", "again.pac", "in/b.txt", "in/empty", "a.txt", "in/twelve_bytes"}), "", "", 0);
  EXPECT_EQ(readFile(path("again.pac")), expected);
  // Nothing beside the archives: no temporary file stays.
  EXPECT_EQ(left(), (Names{"a.txt", "again.pac", "in", "out.pac"}));
}

TEST_F(CreateTest, NamesOfTwelveAndThirteenBytesWithTheSizesTheyHold) {
  // 13 bytes ending in 'a' (0x61): the size's bits 16-23 must be 0x61.
  sized("abcdefghijkla", 0x610000 + 3);
  sized("twelve_bytes", 0x1000000 + 5); // bits 16-23 zero
  sized("eleven_byte", 0x7F0000);       // any size
  expectRun(run({"create", "out.pac", "abcdefghijkla", "twelve_bytes", "eleven_byte"}), "", "", 0);
  const std::string archive = readFile(path("out.pac"));
  ASSERT_EQ(archive.size(), 16 + 3 * 32 + 0x610003 + 0x1000005 + 0x7F0000);
  EXPECT_EQ(archive.substr(16, 16), std::string("abcdefghijkla\0\x03\x00", 16));
  EXPECT_EQ(archive.substr(48, 16), std::string("twelve_bytes\0\x01\x05\x00", 16));
  EXPECT_EQ(archive.substr(80, 16), std::string("eleven_byte\0\x7F\0\0\0", 16));
}

TEST_F(CreateTest, EveryRefusalIsReportedAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> args;
    std::string err;
    std::string unavailable{}; // why the case cannot be made here
  };
  const std::string twelve =
      "a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, or that "
      "plus a multiple of 16777216), or readers see a 13th name byte; this file has 65536 bytes "
      "(bits 16-23: 0x01)" +
      kAnySize;
  const std::string thirteen =
      "a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, 0x7A (7995392 "
      "to 8060927 bytes, or that plus a multiple of 16777216); this file has 5 bytes (bits "
      "16-23: 0x00)" +
      kAnySize;
  // A refused name among others: on Windows, which names no file "c:d",
  // one with DEL, a control character a Windows file name may hold.
  const std::string refused = kOnWindows ? "d\x7F" : "c:d";
  const std::string refusal =
      kOnWindows ? "filpac: d\\177: its name holds a control character\n"
                 : "filpac: c:d: its name holds \"\\\" or \":\", which readers refuse\n";
  const std::vector<Case> cases = {
      {"missing", [] {}, {"out.pac", "in/nope"}, "filpac: in/nope: No such file or directory\n"},
      {"a directory inside a directory",
       [&] { makeDirectory(path("in")), makeDirectory(path("in/sub")); },
       {"out.pac", "in"},
       "filpac: in/sub: is a directory; an archive holds no folders, only files\n"},
      {"FIFO",
       [&] { sorvel::test::makeFifo(path("fifo")); },
       {"out.pac", "fifo"},
       "filpac: fifo: not a regular file\n",
       linuxOnly("Windows has no FIFOs")},
      {"dangling link",
       [&] { ASSERT_EQ(sorvel::test::makeSymbolicLink("nowhere", path("link")), 0); },
       {"out.pac", "link"},
       "filpac: link: No such file or directory\n",
       linuxOnly("Wine makes no symbolic link (Windows only with a privilege or in "
                 "developer mode)")},
      {"backslash",
       [&] { file("a\\b", "x"); },
       {"out.pac", "a\\b"},
       "filpac: a\\\\b: its name holds \"\\\" or \":\", which readers refuse\n",
       linuxOnly("on Windows \"\\\" separates folders: no file is named so")},
      {"colon",
       [&] { file("c:d", "x"); },
       {"out.pac", "c:d"},
       "filpac: c:d: its name holds \"\\\" or \":\", which readers refuse\n",
       linuxOnly("on Windows \":\" names a stream of a file: no file is named so")},
      {"control",
       [&] { file("tab\there", "x"); },
       {"out.pac", "tab\there"},
       "filpac: tab\\there: its name holds a control character\n",
       linuxOnly("a Windows file name cannot hold a control character")},
      {"escape",
       [&] { file("e\x1B[2J", "x"); },
       {"out.pac", "e\x1B[2J"},
       "filpac: e\\033[2J: its name holds a control character\n",
       linuxOnly("a Windows file name cannot hold a control character")},
      {"not UTF-8",
       [&] { file("bad\xFF", "x"); },
       {"out.pac", "bad\xFF"},
       "filpac: bad\\377: its name is not valid UTF-8, which readers refuse\n",
       linuxOnly("a Windows file name is UTF-16, which bytes that are not UTF-8 are not")},
      {"too long",
       [&] { file("fourteen_bytes", "x"); },
       {"out.pac", "fourteen_bytes"},
       "filpac: fourteen_bytes: its name is 14 bytes long; a name holds at most 13\n"},
      {"12 bytes, 64 KiB",
       [&] { sized("twelve_bytes", 65536); },
       {"out.pac", "twelve_bytes"},
       "filpac: twelve_bytes: " + twelve + "\n"},
      {"13 bytes, 5",
       [&] { file("thirteenbytez", "12345"); },
       {"out.pac", "thirteenbytez"},
       "filpac: thirteenbytez: " + thirteen + "\n"},
      {"duplicate",
       [&] { file("one/x", "1"), file("two/x", "2"), file("y", "3"); },
       {"out.pac", "one/x", "y", "two/x", "one/x"},
       "filpac: two/x: its name is also the name of one/x\n"
       "filpac: one/x: is given more than once\n"},
      {"4 GiB",
       [&] { sized("big", 0xFFFFFFFFull - 16 - 64 + 1), file("small", ""); },
       {"out.pac", "big", "small"},
       "filpac: out.pac: the archive would be 4294967296 bytes; it must stay below 4 GiB (at "
       "most 4294967295 bytes)\n"},
      {"several at once",
       [&] { file("ok", "fine"), file(refused, "x"), sized("twelve_bytes", 65536); },
       {"out.pac", "ok", "missing", refused, "twelve_bytes"},
       "filpac: missing: No such file or directory\n" + refusal +
           "filpac: twelve_bytes: " + twelve + "\n"},
      // The archive's own place.
      {"a directory",
       [&] { makeDirectory(path("out.pac")), file("a", "data"); },
       {"-f", "out.pac", "a"},
       "filpac: out.pac: is a directory\n"},
      {"a FIFO",
       [&] { sorvel::test::makeFifo(path("out.pac")), file("a", "data"); },
       {"--force", "out.pac", "a"},
       "filpac: out.pac: not a regular file, not replaced\n",
       linuxOnly("Windows has no FIFOs")},
      {"no such directory",
       [&] { file("a", "data"); },
       {"nodir/out.pac", "a"},
       "filpac: nodir/out.pac: No such file or directory\n"},
      {"no -C directory",
       [&] { file("a", "data"); },
       {"-C", "nodir", "out.pac", "a"},
       "filpac: nodir: No such file or directory\n"},
      {"exists",
       [&] { file("out.pac", "old"), file("a", "data"); },
       {"out.pac", "a"},
       "filpac: out.pac: exists, not replaced (use --force)\n"},
      {"exists, and a FILE is missing",
       [&] { file("out.pac", "old"), file("a", "data"); },
       {"out.pac", "a", "gone"},
       "filpac: out.pac: exists, not replaced (use --force)\n"
       "filpac: gone: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.unavailable.empty()) {
      sorvel::test::skipPart(c.unavailable);
      continue;
    }
    fresh();
    c.setUp();
    const Names before = left();
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectRun(run(args), "", c.err, 1);
    EXPECT_EQ(left(), before);
  }
  // The existing archive of the last case is left as it was.
  EXPECT_EQ(readFile(path("out.pac")), "old");
}

TEST_F(CreateTest, ForceReplacesTheArchiveByANewFile) {
  file("a", "new");
  file("out.pac", "old archive");
  ASSERT_EQ(sorvel::test::makeHardLink(path("out.pac"), path("kept")), 0);
  expectRun(run({"create", "--force", "out.pac", "a"}), "", "", 0);
  EXPECT_EQ(readFile(path("out.pac")), ArchiveWriter().add("a", "new").build());
  EXPECT_EQ(readFile(path("kept")), "old archive") << "the old file is never written into";

  // A symbolic link at the archive's name is replaced, not followed.
  file("target.pac", "target");
  const bool linked = sorvel::test::symbolicLinkOrSkip("target.pac", path("link.pac"));
  if (linked) {
    expectRun(run({"create", "-f", "link.pac", "a"}), "", "", 0);
    EXPECT_EQ(sorvel::test::kindOf(path("link.pac")), sorvel::test::FileKind::kRegular);
  }
  EXPECT_EQ(readFile(path("target.pac")), "target");
  // Replacing one of its own FILEs reads the old one.
  expectRun(run({"create", "-f", "kept", "kept"}), "", "", 0);
  EXPECT_EQ(readFile(path("kept")), ArchiveWriter().add("kept", "old archive").build());
  EXPECT_EQ(left(), linked ? (Names{"a", "kept", "link.pac", "out.pac", "target.pac"})
                           : (Names{"a", "kept", "out.pac", "target.pac"}));
}

TEST_F(CreateTest, DirectoryOptionReadsTheFilesFromThere) {
  file("src/sub/a.txt", "A");
  file("src/b.txt", "B");
  file("elsewhere", "E");
  // The archive stays relative to the working directory; a link is followed
  // and named as given (where one can be made); an absolute FILE is read
  // where it is.
  const bool linked = sorvel::test::symbolicLinkOrSkip("b.txt", path("src/link"));
  std::vector<std::string> args = {"create", "-C", "src", "out.pac", "sub/a.txt"};
  ArchiveWriter expected;
  expected.add("a.txt", "A");
  if (linked) {
    args.push_back("link");
    expected.add("link", "B");
  }
  args.push_back(path("elsewhere"));
  expected.add("elsewhere", "E");
  expectRun(run(args), "", "", 0);
  EXPECT_EQ(readFile(path("out.pac")), expected.build());
  EXPECT_EQ(left(), (Names{"elsewhere", "out.pac", "src"}));
}

TEST_F(CreateTest, DashWritesTheArchiveToStandardOutput) {
  file("a", "hello");
  file("b", "world");
  const std::string expected = ArchiveWriter().add("a", "hello").add("b", "world").build();
  expectRun(run({"create", "-", "a", "b"}), expected, "", 0);
  EXPECT_EQ(left(), (Names{"a", "b"}));
  if (kOnWindows) {
    GTEST_SKIP() << "the pipe and the appending standard output are made by /bin/sh";
  }
  // Through a pipe.
  expectRun(shell("\"$0\" create - a b | cat"), expected, "", 0);
  // Standard output that is one of the FILEs.
  expectRun(shell("exec \"$0\" create - a b >> b"), "",
            "filpac: b: is the archive itself (standard output)\n", 1);
  EXPECT_EQ(readFile(path("b")), "world");
}

TEST_F(CreateTest, AnUnreadableFileIsRefused) {
  file("ok", "fine");
  file("secret", "hidden");
  if (kOnWindows) {
    GTEST_SKIP() << "Windows has no mode that keeps a file's owner from reading it";
  }
  ASSERT_EQ(::chmod(path("secret").c_str(), 0), 0);
  RunOptions options;
  options.cwd = work_->path();
  std::string binary = FILPAC_BINARY;
  if (sorvel::test::runningAsRoot()) {
    // Root reads any file: run as nobody, in a directory nobody may enter.
    if (!std::filesystem::exists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "running as root and no setpriv to run as another user";
    }
    ASSERT_EQ(::chmod(work_->path().c_str(), 0755), 0);
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                    sorvel::test::filpacForOtherUser()};
    binary = "/usr/bin/setpriv";
  }
  options.args.insert(options.args.end(), {"create", "-", "ok", "secret"});
  expectRun(sorvel::test::runProgram(binary, options), "", "filpac: secret: Permission denied\n",
            1);
  // With descriptors for only one FILE to keep open, the second is checked
  // without opening it.
  options.openFiles = 65;
  expectRun(sorvel::test::runProgram(binary, options), "", "filpac: secret: Permission denied\n",
            1);
}

TEST_F(CreateTest, FilesBeyondTheDescriptorsItMayKeepAreOpenedAgain) {
  std::vector<std::string> args = {"create", "out.pac"};
  ArchiveWriter expected;
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    file(name, std::string(static_cast<std::size_t>(i) * 1000, static_cast<char>('a' + i)));
    expected.add(name, std::string(static_cast<std::size_t>(i) * 1000, static_cast<char>('a' + i)));
    args.push_back(name);
  }
  RunOptions options;
  options.args = args;
  options.cwd = work_->path();
  options.openFiles = 66; // two FILEs keep theirs
  SORVEL_SKIP_UNLESS_RUNNABLE(options);
  expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "", "", 0);
  EXPECT_EQ(readFile(path("out.pac")), expected.build());
}

TEST_F(CreateTest, AFailedOrInterruptedRunLeavesNoArchive) {
  if (kOnWindows) {
    GTEST_SKIP() << "the file that changes is in /proc, the limit is the shell's ulimit -f";
  }
  file("a", "data");
  sized("big", 8 << 20);
  // A file of /proc says it is empty and holds text: it changes size while
  // it is read.
  expectRun(run({"create", "out.pac", "a", "/proc/version"}), "",
            "filpac: /proc/version: changed while it was read\n", 1);
  EXPECT_EQ(left(), (Names{"a", "big"}));
  // The archive may not grow past 1 MiB: the write fails ...
  expectRun(shell("trap '' XFSZ; ulimit -f 2048; exec \"$0\" create out.pac a big"), "",
            "filpac: out.pac: cannot write: File too large\n", 1);
  EXPECT_EQ(left(), (Names{"a", "big"}));
  // ... or the process is killed in the middle of writing.
  const RunResult killed = shell("ulimit -f 2048; exec \"$0\" create out.pac a big");
  EXPECT_EQ(killed.status, 128 + SIGXFSZ);
  EXPECT_EQ(left(), (Names{"a", "big"}));
}

TEST_F(CreateTest, AtMost65535Files) {
  if (sorvel::test::underWine()) {
    GTEST_SKIP() << "Wine takes minutes to make 65536 files";
  }
  work_ = std::make_unique<TempDir>(sorvel::test::memoryScratchBase());
  std::vector<std::string> args = {"create", "out.pac"};
  for (int i = 0; i < 65536; ++i) {
    args.push_back(std::to_string(i));
    file(args.back(), "");
  }
  expectRun(run(args), "", "filpac: out.pac: 65536 files; an archive holds at most 65535\n", 1);
  args.pop_back();
  expectRun(run(args), "", "", 0);
  const std::string archive = readFile(path("out.pac"));
  ASSERT_EQ(archive.size(), 16 + 32 * 65535);
  EXPECT_EQ(archive.substr(0, 2), "\xFF\xFF");
  EXPECT_EQ(archive.substr(16 + 32 * 65534, 6), std::string("65534\0", 6));
}

TEST_F(CreateTest, UsageAndHelp) {
  const std::string hint = "Try 'filpac --help' for more information.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create"}, {"create", "out.pac"}, {"c", "--bogus", "o", "a"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 2) << args.size();
    EXPECT_TRUE(result.err.ends_with(hint)) << result.err;
    EXPECT_EQ(result.out, "");
  }
  const RunResult help = run({"create", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Usage: filpac create [OPTIONS] ARCHIVE [FILE...]", "-f,--force",
                           "-C,--directory DIR", "-T,--files-from LIST"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_NE(run({"--help"}).out.find("create, c"), std::string::npos);
}

} // namespace
} // namespace filpac
