// Whole-binary tests of filpac update, delete and rename: the exact bytes of
// the archive afterwards, of standard output and standard error, the exit
// status, and what is left in the directory, for edits that succeed, every
// refusal (the archive then unchanged), and runs that fail or are killed
// half-way (the old archive intact and no temporary left).
#include "testing/archive_writer.h"
#include "testing/fault_shim_run.h"
#include "testing/file_objects.h"
#include "testing/run_expectations.h"
#include "testing/test_support.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;
using Names = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string archiveOf(const Entries& entries) {
  ArchiveWriter writer;
  for (const auto& [name, data] : entries) {
    writer.add(name, data);
  }
  return writer.build();
}

class EditTest : public ::testing::Test {
protected:
  RunResult run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_->path();
    options.environment = std::move(environment);
    return sorvel::test::runProgram(FILPAC_BINARY, options);
  }
  std::string path(const std::string& name) const { return work_->file(name); }
  // A file under the working directory, with the directories it needs.
  void file(const std::string& name, const std::string& bytes) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      sorvel::test::makeDirectory(path(name.substr(0, slash)));
    }
    sorvel::test::writeFile(path(name), bytes);
  }
  Names left() const { return work_->list(); }
  // Starts again in a new empty working directory.
  void fresh() { work_ = std::make_unique<TempDir>(); }

  std::unique_ptr<TempDir> work_ = std::make_unique<TempDir>();
};

// The archive every case starts from, unless it brings its own.
const Entries kStart = {{"a.txt", "alpha"}, {"b.txt", "bravo!"}, {"empty", ""}, {"c.txt", "c"}};

struct EditCase {
  const char* what;
  std::map<std::string, std::string> files; // in the working directory
  std::vector<std::string> args;            // the archive is a.pac
  Entries after;                            // a.pac afterwards
  std::string out;
  std::string unavailable{}; // why the case cannot run here
};

// Windows matches patterns as its file systems compare names
// (PathMatchSpec), without bracket expressions.
const std::string kBrackets = sorvel::test::linuxOnly("Windows matches no bracket expressions");

TEST_F(EditTest, EditsGiveTheArchiveCreateWouldWrite) {
  const std::vector<EditCase> cases = {
      {"update replaces where the entry stands and adds the rest in order",
       {{"new/b.txt", "BRAVO"}, {"z", "zz"}, {"new/d.txt", "delta"}},
       {"update", "a.pac", "z", "new/b.txt", "new/d.txt"},
       {{"a.txt", "alpha"},
        {"b.txt", "BRAVO"},
        {"empty", ""},
        {"c.txt", "c"},
        {"z", "zz"},
        {"d.txt", "delta"}},
       ""},
      {"a directory stands for its regular files in byte order of their names",
       {{"dir/b.txt", "B"}, {"dir/Z", "upper"}, {"dir/.hidden", "h"}, {"dir/a.txt", "A"}},
       {"update", "a.pac", "dir/"},
       {{"a.txt", "A"},
        {"b.txt", "B"},
        {"empty", ""},
        {"c.txt", "c"},
        {".hidden", "h"},
        {"Z", "upper"}},
       ""},
      {"-C reads the FILEs relative to DIR",
       {{"in/c.txt", "charlie"}},
       {"update", "-C", "in", "a.pac", "c.txt"},
       {{"a.txt", "alpha"}, {"b.txt", "bravo!"}, {"empty", ""}, {"c.txt", "charlie"}},
       ""},
      {"an empty file empties an entry, which stays",
       {{"a.txt", ""}},
       {"update", "a.pac", "a.txt"},
       {{"a.txt", ""}, {"b.txt", "bravo!"}, {"empty", ""}, {"c.txt", "c"}},
       ""},
      {"delete takes exact names and patterns, entries of size 0 too",
       {},
       {"delete", "a.pac", "empty", "[ab].txt"},
       {{"c.txt", "c"}},
       "",
       kBrackets},
      {"a name that is an entry's is not read as a pattern",
       {},
       {"delete", "a.pac", "*.txt"},
       {{"empty", ""}},
       ""},
      {"rename keeps the place and the data",
       {},
       {"rename", "a.pac", "b.txt", "B.TXT"},
       {{"a.txt", "alpha"}, {"B.TXT", "bravo!"}, {"empty", ""}, {"c.txt", "c"}},
       ""},
      {"rename to its own name rewrites it as it is",
       {},
       {"rename", "a.pac", "c.txt", "c.txt"},
       kStart,
       ""},
      {"update -n says what would change and writes nothing",
       {{"x/b.txt", "B"}, {"x/new", "N"}},
       {"update", "-n", "a.pac", "x"},
       kStart,
       "would replace b.txt\nwould add new\n"},
      {"delete -n",
       {},
       {"delete", "-n", "a.pac", "?.txt"},
       kStart,
       "would delete a.txt\nwould delete b.txt\nwould delete c.txt\n"},
      {"rename -n",
       {},
       {"rename", "--dry-run", "a.pac", "a.txt", "A"},
       kStart,
       "would rename a.txt to A\n"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.unavailable.empty()) {
      sorvel::test::skipPart(c.unavailable);
      continue;
    }
    fresh();
    file("a.pac", archiveOf(kStart));
    for (const auto& [name, bytes] : c.files) {
      file(name, bytes);
    }
    expectRun(run(c.args), c.out, "", 0);
    EXPECT_EQ(readFile(path("a.pac")), archiveOf(c.after));
  }
}

// Of two entries of one name, each command acts on the later, the one that
// extraction writes last.
TEST_F(EditTest, TwoEntriesOfOneNameActOnTheLater) {
  const Entries twice = {{"x", "first"}, {"y", "y"}, {"x", "second"}};
  const std::vector<EditCase> cases = {
      {"update",
       {{"in/x", "new"}},
       {"update", "a.pac", "in/x"},
       {{"x", "first"}, {"y", "y"}, {"x", "new"}},
       ""},
      {"delete", {}, {"delete", "a.pac", "x"}, {{"x", "first"}, {"y", "y"}}, ""},
      {"delete by pattern",
       {},
       {"delete", "a.pac", "[x]"},
       {{"x", "first"}, {"y", "y"}},
       "",
       kBrackets},
      {"rename",
       {},
       {"rename", "a.pac", "x", "z"},
       {{"x", "first"}, {"y", "y"}, {"z", "second"}},
       ""},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.unavailable.empty()) {
      sorvel::test::skipPart(c.unavailable);
      continue;
    }
    file("a.pac", archiveOf(twice));
    for (const auto& [name, bytes] : c.files) {
      file(name, bytes);
    }
    expectRun(run(c.args), c.out, "", 0);
    EXPECT_EQ(readFile(path("a.pac")), archiveOf(c.after));
  }
}

// Data out of order, with gaps and bytes after the last entry: the result
// is laid out as create lays it out.
TEST_F(EditTest, AnEditLaysTheArchiveOutAnew) {
  const std::string scattered =
      ArchiveWriter().addRecord("A", 2, 90).addRecord("B", 3, 80).build() + "BBB" +
      std::string(7, '-') + "AA" + "trailing";
  file("a.pac", scattered);
  expectRun(run({"rename", "a.pac", "A", "C"}), "", "", 0);
  EXPECT_EQ(readFile(path("a.pac")), archiveOf({{"C", "AA"}, {"B", "BBB"}}));
}

struct RefusalCase {
  const char* what;
  std::string archive; // a.pac before and after
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string err;
  std::string unavailable{}; // why the case cannot be made here
};

TEST_F(EditTest, RefusalsLeaveTheArchiveAsItWas) {
  const std::string start = archiveOf(kStart);
  const std::string wide = archiveOf({{"twelve_bytes", "small"}, {"b", std::string(65536, 'b')}});
  const std::string kAnySize = "; a name of 11 bytes or fewer holds any size";
  const std::string outside = ArchiveWriter().add("A", "a").addRecord("B", 4, 1000).build();
  const std::string badName = ArchiveWriter().add("A", "a").add("x/y", "xy").build();
  // A Windows file name holds no C0 control character, but may hold DEL.
  const std::string control = sorvel::test::kOnWindows ? "q\x7F" : "q\x01";
  const std::string controlShown = sorvel::test::kOnWindows ? "q\\177" : "q\\001";
  const std::vector<RefusalCase> cases = {
      {"a NAME that matches nothing",
       start,
       {},
       {"delete", "a.pac", "a.txt", "zz", "*.doc"},
       "filpac: zz: not found in a.pac\nfilpac: *.doc: not found in a.pac\n"},
      {"an OLD that is no entry's name",
       start,
       {},
       {"rename", "a.pac", "*.txt", "x"},
       "filpac: *.txt: not found in a.pac\n"},
      {"a NEW that another entry has",
       start,
       {},
       {"rename", "a.pac", "a.txt", "c.txt"},
       "filpac: c.txt: its name is also the name of an entry of a.pac\n"},
      {"a NEW readers refuse",
       start,
       {},
       {"rename", "a.pac", "a.txt", "x/y"},
       "filpac: x/y: its name holds \"/\", which readers refuse\n"},
      {"a NEW too long",
       start,
       {},
       {"rename", "a.pac", "a.txt", "fourteen_bytes"},
       "filpac: fourteen_bytes: its name is 14 bytes long; a name holds at most 13\n"},
      {"a NEW the record cannot hold with the size",
       wide,
       {},
       {"rename", "a.pac", "b", "also_twelve_"},
       "filpac: also_twelve_: a name of 12 bytes holds only sizes whose bits 16-23 are zero "
       "(0 to 65535 bytes, or that plus a multiple of 16777216), or readers see a 13th name "
       "byte; this file has 65536 bytes (bits 16-23: 0x01)" +
           kAnySize + "\n"},
      {"a new size the record cannot hold with the name",
       wide,
       {{"in/twelve_bytes", std::string(65536, 't')}},
       {"update", "a.pac", "in/twelve_bytes"},
       "filpac: in/twelve_bytes: a name of 12 bytes holds only sizes whose bits 16-23 are zero "
       "(0 to 65535 bytes, or that plus a multiple of 16777216), or readers see a 13th name "
       "byte; this file has 65536 bytes (bits 16-23: 0x01)" +
           kAnySize + "\n"},
      {"every FILE is judged before anything is written",
       start,
       {{"ok", "fine"}, {"d/sub/x", "x"}, {"d/y", "y"}, {"other/y", "Y"}, {control, "q"}},
       {"update", "a.pac", "ok", "missing", "d", "other/y", control},
       "filpac: d/sub: is a directory; an archive holds no folders, only files\n"
       "filpac: missing: No such file or directory\n"
       "filpac: other/y: its name is also the name of d/y\n"
       "filpac: " +
           controlShown + ": its name holds a control character\n"},
      {"a FILE that replaced an entry is not given twice",
       start,
       {{"one/a.txt", "1"}, {"two/a.txt", "2"}},
       {"update", "a.pac", "one/a.txt", "two/a.txt"},
       "filpac: two/a.txt: its name is also the name of one/a.txt\n"},
      {"the archive as one of the FILEs",
       start,
       {},
       {"update", "a.pac", "./a.pac"},
       "filpac: ./a.pac: is the archive itself\n"},
      {"an archive with an error",
       outside,
       {},
       {"delete", "a.pac", "A"},
       "filpac: a.pac: entry 1 B: the data (offset 0x3e8, 4 bytes) lies outside the file of 81 "
       "bytes\n"},
      {"an archive with a name readers refuse",
       badName,
       {},
       {"rename", "a.pac", "A", "C"},
       "filpac: a.pac: entry 1 x/y: not a plain file name\n"},
      {"not an archive",
       "not one",
       {},
       {"delete", "a.pac", "A"},
       "filpac: a.pac: not a FILPAC archive (shorter than its 16-byte header)\n"},
      {"a -C DIR that does not exist",
       start,
       {},
       {"update", "-C", "nodir", "a.pac", "a.txt"},
       "filpac: nodir: No such file or directory\n"},
      {"standard input or output",
       start,
       {},
       {"update", "-", "a.txt"},
       "filpac: -: standard input or output cannot be edited in place; name the archive's "
       "file\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.unavailable.empty()) {
      sorvel::test::skipPart(c.unavailable);
      continue;
    }
    file("a.pac", c.archive);
    for (const auto& [name, bytes] : c.files) {
      file(name, bytes);
    }
    const Names before = left();
    expectRun(run(c.args), "", c.err, 1);
    EXPECT_EQ(readFile(path("a.pac")), c.archive);
    EXPECT_EQ(left(), before);
  }
  expectRun(run({"delete", "missing.pac", "A"}), "",
            "filpac: missing.pac: No such file or directory\n", 1);
  // A FIFO is not read (which would wait for a writer) nor replaced.
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "Windows has no FIFOs";
  }
  ASSERT_EQ(sorvel::test::makeFifo(path("fifo.pac")), 0);
  expectRun(run({"rename", "fifo.pac", "A", "B"}), "", "filpac: fifo.pac: not a regular file\n", 1);
}

// The whole-archive rules, with the archive as the subject, as create
// gives them.
TEST_F(EditTest, TheResultStaysWithinTheFormatsBounds) {
  ArchiveWriter full;
  for (int i = 0; i < 65535; ++i) {
    full.addRecord(std::to_string(i), 0, 0);
  }
  const std::string crowded = full.build();
  file("a.pac", crowded);
  file("extra", "x");
  expectRun(run({"update", "a.pac", "extra"}), "",
            "filpac: a.pac: 65536 files; an archive holds at most 65535\n", 1);
  EXPECT_EQ(readFile(path("a.pac")), crowded);
  // Replacing one keeps the count.
  file("7", "seven");
  expectRun(run({"update", "a.pac", "7"}), "", "", 0);

  const std::string small = archiveOf({{"a", "a"}});
  file("a.pac", small);
  sorvel::test::makeSparse(path("huge"), "", std::int64_t{0xFFFFFFFF} - 80);
  expectRun(run({"update", "a.pac", "huge"}), "",
            "filpac: a.pac: the archive would be 4294967296 bytes; it must stay below 4 GiB (at "
            "most 4294967295 bytes)\n",
            1);
  EXPECT_EQ(readFile(path("a.pac")), small);
}

// The new archive is a new file renamed over the old one: a hard link to
// the old one keeps the old content, a symbolic link stays a link to the
// new one, and the new one has the old one's permissions.
TEST_F(EditTest, LinksAndPermissionsOfTheArchive) {
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "Windows keeps no permission bits (0640) for the new archive to take";
  }
  const std::string start = archiveOf(kStart);
  file("a.pac", start);
  ASSERT_EQ(::chmod(path("a.pac").c_str(), 0640), 0);
  ASSERT_EQ(sorvel::test::makeHardLink(path("a.pac"), path("hard.pac")), 0);
  ASSERT_EQ(sorvel::test::makeSymbolicLink("a.pac", path("soft.pac")), 0);
  expectRun(run({"delete", "soft.pac", "a.txt"}), "", "", 0);
  EXPECT_EQ(readFile(path("hard.pac")), start);
  EXPECT_EQ(sorvel::test::kindOf(path("soft.pac")), sorvel::test::FileKind::kSymbolicLink);
  struct stat status {};
  ASSERT_EQ(::stat(path("a.pac").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(path("a.pac")),
            archiveOf({{"b.txt", "bravo!"}, {"empty", ""}, {"c.txt", "c"}}));
  EXPECT_EQ(left(), (Names{"a.pac", "hard.pac", "soft.pac"}));
}

// A run killed while it writes leaves the old archive and nothing else:
// the temporary has no name (O_TMPFILE), or, where it has one, SIGTERM
// removes it on the way out. A SIGTERM at the rename waits for the rename:
// the new archive, complete.
TEST_F(EditTest, AKilledRunLeavesTheOldArchive) {
  if (sorvel::test::kOnWindows) {
    GTEST_SKIP() << "the signal is raised by the preloaded fault library (LD_PRELOAD), which "
                    "Windows cannot load";
  }
  const std::string start = archiveOf({{"big", std::string(3 << 20, 'b')}, {"a.txt", "a"}});
  const std::string updated =
      archiveOf({{"big", std::string(3 << 20, 'b')}, {"a.txt", "replaced"}});
  struct Kill {
    int signal;
    const char* point;
    bool unnamed;
    bool published;
  };
  for (const Kill& kill :
       {Kill{SIGKILL, "write", true, false}, Kill{SIGKILL, "write", false, false},
        Kill{SIGTERM, "write", true, false}, Kill{SIGTERM, "write", false, false},
        Kill{SIGTERM, "rename", false, true}}) {
    SCOPED_TRACE(std::string(kill.point) + " " + std::to_string(kill.signal) +
                 (kill.unnamed ? " unnamed" : " named"));
    fresh();
    file("a.pac", start);
    file("new/a.txt", "replaced");
    std::vector<std::string> settings = {"SORVEL_SHIM_RAISE=" + std::to_string(kill.signal) + "," +
                                         kill.point + ",1"};
    if (!kill.unnamed) {
      settings.push_back("SORVEL_SHIM_NO_TMPFILE=1");
    }
    const RunResult result = run({"update", "a.pac", "new/a.txt"},
                                 sorvel::test::faultShimEnvironment(std::move(settings)));
    EXPECT_EQ(result.signal, kill.signal);
    EXPECT_TRUE(readFile(path("a.pac")) == (kill.published ? updated : start));
    if (kill.signal == SIGKILL && !kill.unnamed) {
      // A named temporary stays behind a SIGKILL, which nothing can catch.
      EXPECT_EQ(left().size(), 3u);
    } else {
      EXPECT_EQ(left(), (Names{"a.pac", "new"}));
    }
  }
}

// Where the archive's file system is full or read-only, the run fails with
// the system's word and leaves the old archive as it was.
TEST_F(EditTest, AFullOrReadOnlyFileSystemLeavesTheOldArchive) {
  const sorvel::test::MountNamespace& mountNamespace = sorvel::test::mountNamespace();
  if (mountNamespace.prefix.empty()) {
    GTEST_SKIP() << "no mount namespace: " << mountNamespace.refusals;
  }
  const std::string start = archiveOf({{"a", std::string(40000, 'a')}});
  file("a.pac", start);
  file("b", std::string(20000, 'b'));
  TempDir mount;
  const std::string m = mount.path();
  const std::string filpac = FILPAC_BINARY;
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs '" + m + "' && cp a.pac '" + m + "/' && '" + filpac +
      "' update '" + m + "/a.pac' b 2> full.err; echo $? > full.status; ls -A '" + m +
      "' > full.files; cp '" + m + "/a.pac' full.pac; mount -o remount,ro '" + m + "' && '" +
      filpac + "' delete '" + m + "/a.pac' a 2> ro.err; echo $? > ro.status; '" + filpac +
      "' delete -n '" + m + "/a.pac' a > dry.out 2> dry.err; echo $? > dry.status";
  RunOptions options;
  options.args = {"-c", mountNamespace.prefix + " sh -c \"$0\"", script};
  options.cwd = work_->path();
  const RunResult result = sorvel::test::runProgram("/bin/sh", options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(path("full.err")),
            "filpac: " + m + "/a.pac: cannot write: No space left on device\n");
  EXPECT_EQ(readFile(path("full.status")), "1\n");
  EXPECT_EQ(readFile(path("full.files")), "a.pac\n");
  EXPECT_EQ(readFile(path("full.pac")), start);
  EXPECT_EQ(readFile(path("ro.err")), "filpac: " + m + "/a.pac: Read-only file system\n");
  EXPECT_EQ(readFile(path("ro.status")), "1\n");
  // The dry run says what the run would meet.
  EXPECT_EQ(readFile(path("dry.out")), "");
  EXPECT_EQ(readFile(path("dry.err")), "filpac: " + m + "/a.pac: Read-only file system\n");
  EXPECT_EQ(readFile(path("dry.status")), "1\n");
}

} // namespace
} // namespace filpac
