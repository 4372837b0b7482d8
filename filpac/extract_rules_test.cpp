// Whole-binary tests of the rules filpac extract applies to names and
// files: which entries an operand chooses, names that hold bidirectional
// controls, entries of size zero, the permissions of a replaced file, a dry
// run that meets what the run meets, and an archive that shrinks while it is
// read.
#include "testing/archive_writer.h"
#include "testing/fault_shim_run.h"
#include "testing/program_for_other_user.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Names = std::vector<std::string>;

class ExtractRulesTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    options.environment = std::move(environment);
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  // A run with the fault library preloaded, its variable `variable` naming
  // the file to misbehave on.
  RunResult runWithShim(std::vector<std::string> args, const std::string& variable,
                        const std::string& name) {
    return run(std::move(args), sorvel::test::faultShimEnvironment({variable + "=" + name}));
  }
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    writeFile(path, bytes);
    return path;
  }
  std::string work(const std::string& name) const { return work_.file(name); }

  TempDir inputs_;
  TempDir work_;
};

// ---- which entries an operand chooses --------------------------------------

TEST_F(ExtractRulesTest, AnEntrysExactNameChoosesThatNameOnly) {
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("A[1].TXT", "bracketed")
                                           .add("A1.TXT", "plain")
                                           .add("B*", "star")
                                           .add("BX", "bx")
                                           .add("Q?", "question")
                                           .add("QR", "qr")
                                           .build());
  struct Case {
    std::vector<std::string> operands;
    Names files;
    std::string toStdout;
    std::string err{}; // of the extraction into a directory, which then fails
  };
  // On Windows `*` and `?` cannot be in a file name (those entries are
  // refused where they would be written, but go to standard output), and
  // the system's matching has no bracket expressions.
  const std::string refusedStar = "filpac: B*: refused: not a plain file name\n";
  const std::string refusedQuestion = "filpac: Q?: refused: not a plain file name\n";
  const std::vector<Case> cases =
      sorvel::test::kOnWindows
          ? std::vector<Case>{
                {{"A[1].TXT"}, {"A[1].TXT"}, "bracketed"},
                {{"B*"}, {}, "star", refusedStar},
                {{"Q?"}, {}, "question", refusedQuestion},
                {{"A[1]*"}, {"A[1].TXT"}, "bracketed"},
                {{"B?"}, {"BX"}, "starbx", refusedStar},
                {{"Q*", "A[1].TXT"}, {"A[1].TXT", "QR"}, "bracketedquestionqr", refusedQuestion},
            }
          : std::vector<Case>{
                {{"A[1].TXT"}, {"A[1].TXT"}, "bracketed"},
                {{"B*"}, {"B*"}, "star"},
                {{"Q?"}, {"Q?"}, "question"},
                // Not the name of an entry: a pattern.
                {{"A[1]*"}, {"A1.TXT"}, "plain"},
                {{"B?"}, {"B*", "BX"}, "starbx"},
                {{"Q*", "A[1].TXT"}, {"A[1].TXT", "Q?", "QR"}, "bracketedquestionqr"},
            };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operands[0]);
    TempDir target;
    std::vector<std::string> args = {"extract", "-C", target.path(), a};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    expectRun(run(args), "", c.err, c.err.empty() ? 0 : 1);
    EXPECT_EQ(target.list(), c.files);
    std::vector<std::string> toStdout = {"extract", "-O", a};
    toStdout.insert(toStdout.end(), c.operands.begin(), c.operands.end());
    expectRun(run(toStdout), c.toStdout, "", 0);
  }
  TempDir target;
  expectRun(run({"extract", "-C", target.path(), a, "A[1].TXT"}), "", "", 0);
  EXPECT_EQ(readFile(target.file("A[1].TXT")), "bracketed");
}

// ---- bidirectional controls ------------------------------------------------

// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, as UTF-8 and as
// filpac escapes their bytes.
struct Bidi {
  std::string bytes;
  std::string escaped;
};
std::vector<Bidi> bidirectionalControls() {
  std::vector<Bidi> controls;
  const auto add = [&controls](unsigned char second, unsigned char third) {
    const auto octal = [](unsigned char byte) {
      return std::string{'\\', static_cast<char>('0' + (byte >> 6)),
                         static_cast<char>('0' + ((byte >> 3) & 7)),
                         static_cast<char>('0' + (byte & 7))};
    };
    controls.push_back({std::string{'\xE2', static_cast<char>(second), static_cast<char>(third)},
                        octal(0xE2) + octal(second) + octal(third)});
  };
  for (const int third : {0x8E, 0x8F, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE}) {
    add(0x80, static_cast<unsigned char>(third));
  }
  for (const int third : {0xA6, 0xA7, 0xA8, 0xA9}) {
    add(0x81, static_cast<unsigned char>(third));
  }
  return controls;
}

// Each control at the start, in the middle and at the end of a name.
struct PlacedName {
  std::string name;
  std::string quoted;
};
std::vector<PlacedName> namesWithBidirectionalControls() {
  std::vector<PlacedName> names;
  for (const Bidi& control : bidirectionalControls()) {
    names.push_back({control.bytes + "AB.SH", control.escaped + "AB.SH"});
    names.push_back({"INV" + control.bytes + "FDP.SH", "INV" + control.escaped + "FDP.SH"});
    names.push_back({"AB.SH" + control.bytes, "AB.SH" + control.escaped});
  }
  return names;
}

TEST_F(ExtractRulesTest, BidirectionalControlsAreControlCharacters) {
  const std::vector<PlacedName> names = namesWithBidirectionalControls();
  ASSERT_EQ(names.size(), 33u);
  for (const PlacedName& n : names) {
    SCOPED_TRACE(n.quoted);
    ArchiveWriter writer;
    writer.add(n.name, "data").add("OK", "ok");
    const std::string a = input("a.pac", writer.build());

    TempDir target;
    expectRun(run({"extract", "-C", target.path(), a}), "",
              "filpac: " + n.quoted + ": refused: the name holds control characters\n", 1);
    EXPECT_EQ(target.list(), Names{"OK"});

    expectRun(run({"check", a}),
              a + ": entry 0 " + n.quoted + ": warning: the name holds control characters\n" + a +
                  ": 0 errors, 1 warning\n",
              "", 0);

    TempDir files;
    writeFile(files.file(n.name), "data");
    const std::string out = work("out.pac");
    expectRun(run({"create", out, files.file(n.name)}), "",
              "filpac: " + files.path() + "/" + n.quoted + ": its name holds a control character\n",
              1);
    EXPECT_EQ(sorvel::test::listDirectory(work_.path()), Names{});
  }
}

// ---- entries of size zero --------------------------------------------------

TEST_F(ExtractRulesTest, AnEntryOfSizeZeroIsAnEmptyFile) {
  const std::string a =
      input("a.pac", ArchiveWriter().add("FULL", "full").addRecord("EMPTY", 0, 0xFFFFFF00).build());
  const struct {
    std::vector<std::string> options;
    bool existing;
    std::string out;
    std::string err;
    int status;
    Names files;
    std::string empty; // what EMPTY holds after the run
  } cases[] = {
      {{}, false, "", "", 0, {"EMPTY", "FULL"}, ""},
      {{"-v"}, false, "FULL\nEMPTY\n", "", 0, {"EMPTY", "FULL"}, ""},
      {{},
       true,
       "",
       "filpac: EMPTY: exists, not replaced (use --overwrite)\n",
       1,
       {"EMPTY", "FULL"},
       "old"},
      {{"--overwrite"}, true, "", "", 0, {"EMPTY", "FULL"}, ""},
      {{"--skip-existing"}, true, "", "", 0, {"EMPTY", "FULL"}, "old"},
      {{"-n"}, false, "would write FULL\nwould write EMPTY\n", "", 0, {}, ""},
      {{"-n", "--overwrite"},
       true,
       "would write FULL\nwould replace EMPTY\n",
       "",
       0,
       {"EMPTY"},
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err + c.out);
    TempDir target;
    if (c.existing) {
      writeFile(target.file("EMPTY"), "old");
    }
    std::vector<std::string> args = {"extract", "-C", target.path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(a);
    expectRun(run(args), c.out, c.err, c.status);
    EXPECT_EQ(target.list(), c.files);
    if (!c.files.empty()) {
      EXPECT_EQ(readFile(target.file("EMPTY")), c.empty);
    }
  }
  // sorvel keeps writing none.
  RunOptions options;
  options.args = {a};
  options.cwd = work_.path();
  EXPECT_EQ(sorvel::test::runProgram(SORVEL_BINARY, options).status, 0);
  EXPECT_EQ(sorvel::test::listDirectory(work_.path()), Names{"FULL"});
}

TEST_F(ExtractRulesTest, CreateThenExtractGivesAnEmptyFileBack) {
  TempDir files;
  writeFile(files.file("EMPTY.TXT"), "");
  writeFile(files.file("FULL.TXT"), "full");
  const std::string a = work("a.pac");
  expectRun(run({"create", a, files.file("EMPTY.TXT"), files.file("FULL.TXT")}), "", "", 0);
  TempDir target;
  expectRun(run({"extract", "-C", target.path(), a}), "", "", 0);
  EXPECT_EQ(target.list(), (Names{"EMPTY.TXT", "FULL.TXT"}));
  EXPECT_EQ(readFile(target.file("EMPTY.TXT")), "");
  EXPECT_EQ(readFile(target.file("FULL.TXT")), "full");
}

// ---- the permissions of a replaced file ------------------------------------

#ifdef _WIN32
// Windows has none of what these tests set: permission bits and a umask,
// users and root, another user's process, a mount namespace.
TEST_F(ExtractRulesTest, OverwriteKeepsTheReplacedFilesPermissions) {
  GTEST_SKIP() << "Windows has no permission bits or umask";
}
TEST_F(ExtractRulesTest, OverwriteKeepsTheReplacedFilesOwner) {
  GTEST_SKIP() << "Windows has no file owners by user id";
}
TEST_F(ExtractRulesTest, ADryRunPredictsADirectoryTheUserCannotWrite) {
  GTEST_SKIP() << "Windows has no permission bits that would close a directory";
}
TEST_F(ExtractRulesTest, ADryRunPredictsTheStickyRule) {
  GTEST_SKIP() << "Windows has no sticky rule and no root to give a file to another user";
}
TEST_F(ExtractRulesTest, ADryRunPredictsAReadOnlyFileSystem) {
  GTEST_SKIP() << "Windows has no mount namespace to mount a file system read-only in";
}
#else
// The user the runs that must not be privileged take.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the object (the runs inherit it).
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t previous_;
};

TEST_F(ExtractRulesTest, OverwriteKeepsTheReplacedFilesPermissions) {
  const ScopedUmask umask(022);
  const std::string a = input("a.pac", ArchiveWriter()
                                           .add("PRIVATE", "p")
                                           .add("GROUP", "g")
                                           .add("PROGRAM", "x")
                                           .add("SETUID", "s")
                                           .add("NEW", "n")
                                           .build());
  const struct {
    const char* name;
    mode_t before;
    mode_t after;
  } files[] = {
      {"PRIVATE", 0600, 0600},
      {"GROUP", 0640, 0640},
      {"PROGRAM", 0755, 0755},
      // New data does not inherit the right to run as the file's owner.
      {"SETUID", 04755, 0755},
  };
  for (const auto& f : files) {
    writeFile(work(f.name), "old");
    ASSERT_EQ(::chmod(work(f.name).c_str(), f.before), 0);
  }
  expectRun(run({"extract", "--overwrite", a}), "", "", 0);
  for (const auto& f : files) {
    EXPECT_EQ(modeOf(work(f.name)), f.after) << f.name;
    EXPECT_NE(readFile(work(f.name)), "old") << f.name;
  }
  EXPECT_EQ(modeOf(work("NEW")), 0644u);
}

TEST_F(ExtractRulesTest, OverwriteKeepsTheReplacedFilesOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can make a file of another user to replace";
  }
  const std::string a = input("a.pac", ArchiveWriter().add("THEIRS", "new").build());
  writeFile(work("THEIRS"), "old");
  ASSERT_EQ(::chmod(work("THEIRS").c_str(), 0600), 0);
  ASSERT_EQ(::chown(work("THEIRS").c_str(), kOtherUser, kOtherGroup), 0);
  expectRun(run({"extract", "--overwrite", a}), "", "", 0);
  struct stat st {};
  ASSERT_EQ(::lstat(work("THEIRS").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_gid, kOtherGroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(work("THEIRS")), "new");
}

// ---- a dry run meets what the run meets ------------------------------------

// Runs filpac as a user other than root: as root, in a child that becomes
// kOtherUser; otherwise as the user itself, whom permissions already bind.
// Standard output and standard error go to files in `logs`.
RunResult runUnprivileged(const std::vector<std::string>& args, const TempDir& logs) {
  std::string program =
      ::geteuid() == 0 ? sorvel::test::filpacForOtherUser() : std::string(FILPAC_BINARY);
  const std::string outPath = logs.file("stdout");
  const std::string errPath = logs.file("stderr");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  RunResult result;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A directory every user may search, for the runs as another user.
class SharedScratch {
public:
  SharedScratch() { ::chmod(dir_.path().c_str(), 0755); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

private:
  TempDir dir_;
};

// A case of a dry run checked against the run: both report `err` and end
// with `status`; the dry run prints `dryOut`, the run nothing.
struct DryRunCase {
  std::string what;
  std::vector<std::string> options;
  std::string dryOut;
  std::string err;
  int status;
};

void expectDryRunMatchesTheRun(const std::vector<DryRunCase>& cases, const std::string& archive) {
  for (const DryRunCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir logs;
    std::vector<std::string> args = {"extract", "-n"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(archive);
    expectRun(runUnprivileged(args, logs), c.dryOut, c.err, c.status);
    args.erase(args.begin() + 1);
    expectRun(runUnprivileged(args, logs), "", c.err, c.status);
  }
}

TEST_F(ExtractRulesTest, ADryRunPredictsADirectoryTheUserCannotWrite) {
  SharedScratch scratch;
  const std::string a = scratch.file("a.pac");
  writeFile(a, ArchiveWriter().add("A", "a").add("B", "b").build());
  ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
  // Searchable but not writable by the user: root's 0755 for another
  // user, 0555 for the user itself.
  const std::string closed = scratch.file("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  }
  const std::string denied = "cannot write: Permission denied\n";
  expectDryRunMatchesTheRun(
      {
          {"the directory", {"-C", closed}, "", "filpac: A: " + denied + "filpac: B: " + denied, 1},
          {"the directory, even for names kept",
           {"--skip-existing", "-C", closed},
           "",
           "filpac: A: " + denied + "filpac: B: " + denied,
           1},
          {"a missing directory in it",
           {"-C", closed + "/new/deeper"},
           "",
           "filpac: " + closed + "/new: cannot create the directory: Permission denied\n",
           1},
      },
      a);
  EXPECT_EQ(sorvel::test::listDirectory(closed), Names{});
  ::chmod(closed.c_str(), 0755);
}

TEST_F(ExtractRulesTest, ADryRunPredictsTheStickyRule) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs another user's file, which only root can make";
  }
  SharedScratch scratch;
  const std::string a = scratch.file("a.pac");
  writeFile(a, ArchiveWriter().add("A", "a").add("B", "b").add("MINE", "mine").build());
  ASSERT_EQ(::chmod(a.c_str(), 0644), 0);
  // In a sticky directory only a file's owner or the directory's may
  // replace it: root's A stays, the user's own MINE is replaced, B is new.
  const std::string sticky = scratch.file("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  writeFile(sticky + "/A", "root's");
  writeFile(sticky + "/MINE", "theirs");
  ASSERT_EQ(::chown((sticky + "/MINE").c_str(), kOtherUser, kOtherGroup), 0);
  expectDryRunMatchesTheRun({{"another user's file",
                              {"--overwrite", "-C", sticky},
                              "would write B\nwould replace MINE\n",
                              "filpac: A: cannot write: Operation not permitted\n",
                              1}},
                            a);
  EXPECT_EQ(readFile(sticky + "/A"), "root's");
  EXPECT_EQ(readFile(sticky + "/B"), "b");
  EXPECT_EQ(readFile(sticky + "/MINE"), "mine");
}

TEST_F(ExtractRulesTest, ADryRunPredictsAReadOnlyFileSystem) {
  const sorvel::test::MountNamespace& mountNamespace = sorvel::test::mountNamespace();
  if (mountNamespace.prefix.empty()) {
    GTEST_SKIP() << "no mount namespace: " << mountNamespace.refusals;
  }
  const std::string a = input("a.pac", ArchiveWriter().add("A", "a").add("OLD", "new").build());
  TempDir mount;
  TempDir logs;
  const std::string m = mount.path();
  const std::string readOnly = "cannot write: Read-only file system\n";
  const struct {
    std::string log;
    std::string options;
    std::string err;
  } cases[] = {
      {"plain", "-C '" + m + "'", "filpac: A: " + readOnly + "filpac: OLD: " + readOnly},
      {"overwrite", "--overwrite -C '" + m + "'",
       "filpac: A: " + readOnly + "filpac: OLD: " + readOnly},
      {"skip", "--skip-existing -C '" + m + "'",
       "filpac: A: " + readOnly + "filpac: OLD: " + readOnly},
      {"missing", "-C '" + m + "/new/deeper'",
       "filpac: " + m + "/new: cannot create the directory: Read-only file system\n"},
  };
  // Each run's streams and status go to logs/NAME.{out,err,status}, the
  // dry run's to logs/NAME-n.*. The remount names the file system type:
  // inside a user namespace, mount(8) refuses a remount by mount point
  // alone.
  std::string script = "mount -t tmpfs tmpfs '" + m + "' && echo old > '" + m +
                       "/OLD' && mount -t tmpfs -o remount,ro tmpfs '" + m + "'";
  for (const auto& c : cases) {
    for (const std::string dry : {"-n ", ""}) {
      const std::string log = logs.file(c.log + (dry.empty() ? "" : "-n"));
      script += " && { '" + std::string(FILPAC_BINARY) + "' extract " + dry + c.options + " '" + a +
                "' > '" + log + ".out' 2> '" + log + ".err'; echo \\$? > '" + log + ".status'; }";
    }
  }
  script += " && ls -A '" + m + "' > '" + logs.file("files") + "'";
  ASSERT_EQ(::system((mountNamespace.prefix + " sh -c \"" + script + "\"").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    for (const std::string suffix : {"-n", ""}) {
      const std::string log = logs.file(c.log + suffix);
      EXPECT_EQ(readFile(log + ".out"), "");
      EXPECT_EQ(readFile(log + ".err"), c.err);
      EXPECT_EQ(readFile(log + ".status"), "1\n");
    }
  }
  EXPECT_EQ(readFile(logs.file("files")), "OLD\n");
}

// ---- an archive that shrinks while it is read -------------------------------

// The fault library cuts the archive to half its size. An archive of up to
// 1 MiB is read whole at once, and a cut at its first read fails it there.
// A larger one has only its header and directory read, then each entry's
// data is copied from the file: cut at its first copy, the entries before
// the cut are written whole and the one across it ends the run.
#endif

TEST_F(ExtractRulesTest, AnArchiveThatShrinksIsSaidToHaveEndedEarly) {
  if (const char* why = sorvel::test::faultShimUnavailable()) {
    GTEST_SKIP() << why;
  }
  const std::string small = input("small.pac", ArchiveWriter()
                                                   .add("ZERO.BIN", std::string(3000, '0'))
                                                   .add("ONE.BIN", std::string(3000, '1'))
                                                   .build());
  for (const std::string option : {"-v", "-O", "-n"}) {
    SCOPED_TRACE(option);
    expectRun(runWithShim({"extract", option, small}, "SORVEL_SHIM_SHRINK_READ", "small.pac"), "",
              "filpac: " + small + ": the archive ended early\n", 1);
    EXPECT_EQ(sorvel::test::listDirectory(work_.path()), Names{});
    writeFile(small, ArchiveWriter()
                         .add("ZERO.BIN", std::string(3000, '0'))
                         .add("ONE.BIN", std::string(3000, '1'))
                         .build());
  }

  // The cut falls inside ONE.BIN, after ZERO.BIN.
  const std::string zero(1000000, '0');
  const std::string one(1400000, '1');
  const auto bigArchive = [&] {
    return ArchiveWriter().add("ZERO.BIN", zero).add("ONE.BIN", one).add("TWO", "2").build();
  };
  const std::string big = input("big.pac", bigArchive());
  expectRun(runWithShim({"extract", "-v", big}, "SORVEL_SHIM_SHRINK_COPY", "big.pac"), "ZERO.BIN\n",
            "filpac: " + big + ": ONE.BIN: the archive ended early\n", 1);
  EXPECT_EQ(sorvel::test::listDirectory(work_.path()), Names{"ZERO.BIN"});
  EXPECT_TRUE(readFile(work("ZERO.BIN")) == zero);

  // The first copy is ZERO.BIN's: the cut comes before it.
  writeFile(big, bigArchive());
  const RunResult toStdout =
      runWithShim({"extract", "-O", big, "ONE.BIN"}, "SORVEL_SHIM_SHRINK_COPY", "big.pac");
  EXPECT_EQ(toStdout.err, "filpac: " + big + ": ONE.BIN: the archive ended early\n");
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_LT(toStdout.out.size(), one.size());

  // Cut at the first read, the large archive fails as it is opened.
  writeFile(big, bigArchive());
  expectRun(runWithShim({"extract", big}, "SORVEL_SHIM_SHRINK_READ", "big.pac"), "",
            "filpac: " + big + ": the archive ended early\n", 1);
  EXPECT_EQ(sorvel::test::listDirectory(work_.path()), Names{"ZERO.BIN"});
}

} // namespace
} // namespace filpac
