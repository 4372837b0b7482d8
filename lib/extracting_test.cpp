// Tests of the C and C++ interfaces: extracting. Archives are built in code,
// opened in each way the library offers, and extracted into scratch
// directories; every test looks at the events the observer was told and at
// what the directory holds afterwards.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;

// One call of the observer, with the message copied into a string so that it outlasts the call.
// The defaulted comparison covers all four fields, so comparing whole vectors of these checks
// order, index, code and text at once.
struct Event {
  std::uint32_t index;
  filpac_event event;
  filpac_code code;
  std::string message;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Event; without it a failed comparison would show the raw bytes of the struct.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.index << ", event " << e.event << ", code " << e.code << ", \"" << e.message
      << "\"}";
}

// Collects the events of one or more runs. Its address goes to the library as the context pointer,
// so it must outlive the extraction it is passed to; a second run with the same recorder appends
// to the first run's events.
struct Recorder {
  std::vector<Event> events;
  std::size_t stopAfter = 0; // 0: never stop
  // Static, so that it converts to the plain function pointer the C interface takes; the object
  // comes back through `context`.
  static int record(void* context, std::uint32_t index, filpac_event event, filpac_code code,
                    const char* message) {
    auto* self = static_cast<Recorder*>(context);
    self->events.push_back({index, event, code, message});
    // The event is stored before the count is looked at, so the one that stops the run is recorded
    // too: with stopAfter 2 the first call returns 0, and the second leaves two events and returns
    // 1.
    return self->stopAfter != 0 && self->events.size() >= self->stopAfter ? 1 : 0;
  }
};

// unique_ptr does not call its deleter for a null pointer, so a failed open can be held in an
// ArchivePtr like any other result.
struct ArchiveCloser {
  void operator()(filpac_archive* archive) const { filpac_close(archive); }
};
using ArchivePtr = std::unique_ptr<filpac_archive, ArchiveCloser>;
struct ErrorFree {
  void operator()(filpac_error* error) const { filpac_error_free(error); }
};
using ErrorPtr = std::unique_ptr<filpac_error, ErrorFree>;

// The archive refers to the caller's block, so `bytes` must outlive it. That is why the tests keep
// the built archive in a named local declared before the ArchivePtr, and never pass a temporary
// here. The check is not fatal: on failure the test goes on with a null archive.
ArchivePtr openMemory(const std::string& bytes) {
  ArchivePtr archive(filpac_open_memory(bytes.data(), bytes.size(), 0, nullptr));
  EXPECT_NE(archive, nullptr);
  return archive;
}

// What a directory holds: each name with "file:" and its bytes, "dir",
// "link:" and its target, or "fifo".
std::map<std::string, std::string> contents(const std::string& directory) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> found;
  for (const std::string& name : sorvel::test::listDirectory(directory)) {
    const std::string path = directory + "/" + name;
    // symlink_status does not follow links. With status() a link to "../victim" would be reported
    // as the regular file it points to, and the policy tests could not tell a kept link from a
    // replaced one.
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_regular_file(status)) {
      found[name] = "file:" + readFile(path);
    } else if (fs::is_directory(status)) {
      found[name] = "dir";
    } else if (fs::is_symlink(status)) {
      // The generic form has forward slashes on every platform, so the target compares equal to
      // the literal "../victim".
      found[name] = "link:" + fs::read_symlink(path).generic_string();
    } else if (fs::is_fifo(status)) {
      found[name] = "fifo";
    } else {
      found[name] = "other";
    }
  }
  return found;
}

const std::string kBig(3u << 20, 'b'); // above the 1 MiB window and the callback's chunk

// Entries get their indexes in the order they are added: A.TXT 0, EMPTY 1, BIG.BIN 2, C 3. Tests
// below use these numbers, and one also relies on C's data being the last bytes of the archive, so
// a new entry or another order changes what they expect.
std::string mixedArchive() {
  return ArchiveWriter()
      .add("A.TXT", "alpha")
      .add("EMPTY", "")
      .add("BIG.BIN", kBig)
      .add("C", "cc")
      .build();
}

// What contents() gives after a full extraction of mixedArchive(); the two must be changed
// together.
std::map<std::string, std::string> mixedContents() {
  return {
      {"A.TXT", "file:alpha"}, {"EMPTY", "file:"}, {"BIG.BIN", "file:" + kBig}, {"C", "file:cc"}};
}

TEST(LibraryExtract, AllEntriesIntoANewDirectoryByPathAndByDescriptor) {
  const std::string bytes = mixedArchive();
  ArchivePtr archive = openMemory(bytes);
  const TempDir scratch;

  // By path, making the directory and its missing parent.
  Recorder byPath;
  const std::string made = scratch.file("new/inner");
  // A null index pointer with count 0 chooses every entry. A pointer that is not null with count 0
  // chooses none, which a later test checks.
  EXPECT_EQ(filpac_extract(archive.get(), made.c_str(), nullptr, 0, FILPAC_NO_CLOBBER,
                           FILPAC_EXTRACT_MAKE_DIRECTORY, &Recorder::record, &byPath, nullptr),
            0);
  EXPECT_EQ(contents(made), mixedContents());
  const std::vector<Event> written = {{0, FILPAC_WRITTEN, FILPAC_OK, ""},
                                      {1, FILPAC_WRITTEN, FILPAC_OK, ""},
                                      {2, FILPAC_WRITTEN, FILPAC_OK, ""},
                                      {3, FILPAC_WRITTEN, FILPAC_OK, ""}};
  EXPECT_EQ(byPath.events, written);

  // By descriptor; the library leaves it open.
  const std::string other = scratch.file("other");
  ASSERT_TRUE(std::filesystem::create_directory(other));
  const int fd = sorvel::test::openForTest(other, sorvel::test::OpenFor::kDirectory);
  ASSERT_GE(fd, 0);
  Recorder byFd;
  EXPECT_EQ(filpac_extract_at(archive.get(), fd, nullptr, 0, FILPAC_NO_CLOBBER, 0,
                              &Recorder::record, &byFd, nullptr),
            0);
  // Asked before the close, since afterwards the number would no longer stand for this descriptor.
  EXPECT_FALSE(sorvel::test::inheritedByChildren(fd));
  ::close(fd);
  EXPECT_EQ(contents(other), mixedContents());
  EXPECT_EQ(byFd.events, written);
}

TEST(LibraryExtract, AMissingDirectoryIsAnErrorUnlessItIsToBeMade) {
  const std::string bytes = mixedArchive();
  ArchivePtr archive = openMemory(bytes);
  const TempDir scratch;
  const std::string missing = scratch.file("missing");
  // One error object serves all three failing calls. The ENOTDIR check at the end therefore also
  // shows that a later failure replaces the ENOENT left by the earlier ones.
  ErrorPtr error(filpac_error_new());
  // Neither value has the flag for making the directory, so the dry run has to fail just as the
  // real one does instead of predicting success. The braces make both elements unsigned, which the
  // initializer list needs to deduce one type.
  for (const unsigned flags : {0u, unsigned{FILPAC_EXTRACT_DRY_RUN}}) {
    EXPECT_EQ(filpac_extract(archive.get(), missing.c_str(), nullptr, 0, FILPAC_NO_CLOBBER, flags,
                             nullptr, nullptr, error.get()),
              -1);
    EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_SYSTEM);
    EXPECT_EQ(filpac_error_system(error.get()), ENOENT);
    EXPECT_NE(std::string(filpac_error_message(error.get())).find("missing"), std::string::npos);
  }
  // A descriptor that is not a directory.
  const int notDirectory =
      sorvel::test::openForTest(scratch.file("plain"), sorvel::test::OpenFor::kCreate);
  EXPECT_EQ(filpac_extract_at(archive.get(), notDirectory, nullptr, 0, FILPAC_NO_CLOBBER, 0,
                              nullptr, nullptr, error.get()),
            -1);
  EXPECT_EQ(filpac_error_system(error.get()), ENOTDIR);
  ::close(notDirectory);
  // The only name here is the file the test made itself, so the refused runs did not create
  // "missing" on the way.
  EXPECT_EQ(sorvel::test::listDirectory(scratch.path()), std::vector<std::string>{"plain"});
}

TEST(LibraryExtract, ChosenIndexesOnlyEachOnceInDirectoryOrder) {
  const std::string bytes = mixedArchive();
  ArchivePtr archive = openMemory(bytes);
  const TempDir target;
  Recorder recorder;
  // Out of order and with index 3 twice; the events must still be 0 and then 3, one each.
  const std::uint32_t chosen[] = {3, 0, 3};
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), chosen, 3, FILPAC_NO_CLOBBER, 0,
                           &Recorder::record, &recorder, nullptr),
            0);
  EXPECT_EQ(contents(target.path()),
            (std::map<std::string, std::string>{{"A.TXT", "file:alpha"}, {"C", "file:cc"}}));
  EXPECT_EQ(recorder.events, (std::vector<Event>{{0, FILPAC_WRITTEN, FILPAC_OK, ""},
                                                 {3, FILPAC_WRITTEN, FILPAC_OK, ""}}));

  // No index at all chooses nothing; an index out of range refuses the
  // whole extraction before anything is written.
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), chosen, 0, FILPAC_OVERWRITE, 0,
                           &Recorder::record, &recorder, nullptr),
            0);
  // The recorder still holds the two events of the first run, so a size of 2 means that this run
  // reported nothing. Had a count of 0 been taken as "all", four more would have been added.
  EXPECT_EQ(recorder.events.size(), 2u);
  const TempDir untouched;
  // Index 1 exists, and 4 is the first past the four entries. If the indexes were checked one at a
  // time while writing, EMPTY would already stand in the directory when 4 was refused.
  const std::uint32_t outOfRange[] = {1, 4};
  ErrorPtr error(filpac_error_new());
  EXPECT_EQ(filpac_extract(archive.get(), untouched.path().c_str(), outOfRange, 2,
                           FILPAC_NO_CLOBBER, 0, nullptr, nullptr, error.get()),
            -1);
  EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_INVALID);
  EXPECT_TRUE(untouched.list().empty());
}

// What stands at the entry's name before the run.
enum class Standing { kFile, kSymlink, kFifo, kDirectory };

// One row of the policy table. The event, code and message are those expected for entry X, and
// hold for both the dry run and the real one.
struct PolicyCase {
  Standing standing;
  filpac_policy policy;
  filpac_event event;
  filpac_code code;
  std::string message;
  std::string after; // what stands at the name after the real run
};

class PolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// Puts the object at `path`, which must lie directly in `directory`. It returns void because the
// ASSERT and GTEST_SKIP macros leave the function with a plain return. They leave only this
// function, so the caller has to look at IsSkipped() itself.
void putAt(Standing standing, const std::string& directory, const std::string& path) {
  switch (standing) {
  case Standing::kFile:
    writeFile(path, "old");
    // A mode with nothing for the group but read for others, which a new file would hardly get
    // from a usual umask; finding it after a replacement means that it was passed on.
    std::filesystem::permissions(path, std::filesystem::perms(0604));
    break;
  case Standing::kSymlink:
    // The victim lies beside the target directory, not in it, so contents(target) does not list
    // it. The relative link made next resolves from the directory it stands in, target, to this
    // same file.
    writeFile(directory + "/../victim", "victim");
    // The overload with an error code does not throw, so a system or account that may not make
    // links leads to a skipped test and not a failed one.
    if (std::error_code error; std::filesystem::create_symlink("../victim", path, error), error) {
      GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
    }
    break;
  case Standing::kFifo:
    ASSERT_EQ(sorvel::test::makeFifo(path), 0);
    break;
  case Standing::kDirectory:
    ASSERT_TRUE(std::filesystem::create_directory(path));
    break;
  }
}

// The dry run predicts the event the real run then gives, writes nothing;
// the real run never writes through a link or into a FIFO, and a replaced
// file passes its permission bits on.
TEST_P(PolicyTest, DryRunPredictsAndTheRunKeepsOrReplaces) {
  const PolicyCase& c = GetParam();
  if (sorvel::test::kOnWindows && c.standing == Standing::kFifo) {
    GTEST_SKIP() << "Windows has no FIFOs to stand at a name";
  }
  const std::string bytes = ArchiveWriter().add("X", "new").add("Y", "y").build();
  ArchivePtr archive = openMemory(bytes);
  const TempDir scratch;
  const std::string target = scratch.file("target");
  ASSERT_TRUE(std::filesystem::create_directory(target));
  putAt(c.standing, target, target + "/X");
  // A skip inside putAt() returns only from putAt(); without this check the test would go on with
  // nothing standing at X.
  if (IsSkipped()) {
    return;
  }
  const auto before = contents(target);
  // The return value counts the entries that failed, and being kept is not in itself a failure: a
  // file kept under FILPAC_SKIP_EXISTING has code FILPAC_OK and counts 0, while one kept under
  // FILPAC_NO_CLOBBER has FILPAC_E_EXISTS and counts 1.
  const std::int64_t failed = c.code == FILPAC_OK ? 0 : 1;
  // Nothing stands at Y, so it is written in each case; this shows that a refusal at X does not
  // end the run.
  const std::vector<Event> expected = {{0, c.event, c.code, c.message},
                                       {1, FILPAC_WRITTEN, FILPAC_OK, ""}};

  Recorder dry;
  EXPECT_EQ(filpac_extract(archive.get(), target.c_str(), nullptr, 0, c.policy,
                           FILPAC_EXTRACT_DRY_RUN, &Recorder::record, &dry, nullptr),
            failed);
  EXPECT_EQ(dry.events, expected);
  EXPECT_EQ(contents(target), before);

  // The real run can be held to the same expected events only because the dry run before it left X
  // and Y as they were.
  Recorder real;
  EXPECT_EQ(filpac_extract(archive.get(), target.c_str(), nullptr, 0, c.policy, 0,
                           &Recorder::record, &real, nullptr),
            failed);
  EXPECT_EQ(real.events, expected);
  // A copy that is not const, as operator[] needs; a name that is absent yields an empty string,
  // which fails the comparison instead of throwing.
  auto after = contents(target);
  EXPECT_EQ(after["X"], c.after);
  EXPECT_EQ(after["Y"], "file:y");
  if (c.standing == Standing::kSymlink) {
    EXPECT_EQ(readFile(scratch.file("victim")), "victim");
  }
  // Windows has no permission bits to pass on.
  if (c.standing == Standing::kFile && c.event == FILPAC_REPLACED && !sorvel::test::kOnWindows) {
    // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID and
    // sticky, so only the bits set by putAt() are compared.
    EXPECT_EQ(std::filesystem::status(target + "/X").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0604));
  }
}

const char kExists[] = "exists, not replaced";
// Directories have a message of their own because no policy replaces them, not even
// FILPAC_OVERWRITE.
const char kDirectoryStands[] = "a directory stands at this name, not replaced";

// Four objects under three policies, twelve cases. Overwriting replaces a file, link or FIFO with
// a regular file but fails on a directory; skipping keeps whatever stands there and succeeds; not
// clobbering keeps it and fails.
INSTANTIATE_TEST_SUITE_P(
    EachPolicyOverEachObject, PolicyTest,
    ::testing::Values(
        PolicyCase{Standing::kFile, FILPAC_NO_CLOBBER, FILPAC_KEPT, FILPAC_E_EXISTS, kExists,
                   "file:old"},
        PolicyCase{Standing::kFile, FILPAC_OVERWRITE, FILPAC_REPLACED, FILPAC_OK, "", "file:new"},
        PolicyCase{Standing::kFile, FILPAC_SKIP_EXISTING, FILPAC_KEPT, FILPAC_OK, "", "file:old"},
        PolicyCase{Standing::kSymlink, FILPAC_NO_CLOBBER, FILPAC_KEPT, FILPAC_E_EXISTS, kExists,
                   "link:../victim"},
        PolicyCase{Standing::kSymlink, FILPAC_OVERWRITE, FILPAC_REPLACED, FILPAC_OK, "",
                   "file:new"},
        PolicyCase{Standing::kSymlink, FILPAC_SKIP_EXISTING, FILPAC_KEPT, FILPAC_OK, "",
                   "link:../victim"},
        PolicyCase{Standing::kFifo, FILPAC_NO_CLOBBER, FILPAC_KEPT, FILPAC_E_EXISTS, kExists,
                   "fifo"},
        PolicyCase{Standing::kFifo, FILPAC_OVERWRITE, FILPAC_REPLACED, FILPAC_OK, "", "file:new"},
        PolicyCase{Standing::kFifo, FILPAC_SKIP_EXISTING, FILPAC_KEPT, FILPAC_OK, "", "fifo"},
        PolicyCase{Standing::kDirectory, FILPAC_NO_CLOBBER, FILPAC_KEPT, FILPAC_E_EXISTS,
                   kDirectoryStands, "dir"},
        PolicyCase{Standing::kDirectory, FILPAC_OVERWRITE, FILPAC_KEPT, FILPAC_E_EXISTS,
                   kDirectoryStands, "dir"},
        PolicyCase{Standing::kDirectory, FILPAC_SKIP_EXISTING, FILPAC_KEPT, FILPAC_OK, "", "dir"}));

TEST(LibraryExtract, DryRunIntoADirectoryToBeMadeWritesNothing) {
  const std::string bytes = mixedArchive();
  ArchivePtr archive = openMemory(bytes);
  const TempDir scratch;
  const std::string made = scratch.file("new/inner");
  Recorder recorder;
  EXPECT_EQ(filpac_extract(archive.get(), made.c_str(), nullptr, 0, FILPAC_NO_CLOBBER,
                           FILPAC_EXTRACT_DRY_RUN | FILPAC_EXTRACT_MAKE_DIRECTORY,
                           &Recorder::record, &recorder, nullptr),
            0);
  // Events are predicted as for an empty directory, although neither "inner" nor its parent "new"
  // exists; the last check shows that not even the parent was made.
  EXPECT_EQ(recorder.events.size(), 4u);
  for (const Event& event : recorder.events) {
    EXPECT_EQ(event.event, FILPAC_WRITTEN);
  }
  EXPECT_TRUE(scratch.list().empty());
}

TEST(LibraryExtract, RefusedEntriesAreReportedWithTheirCodeAndTheRestWritten) {
  ArchiveWriter writer;
  writer.add("../UP", "u")
      .add("a/b", "s")
      .add("\xff\xfe", "n")
      .add("BELL\x07", "c")
      .add("OK", "ok")
      .add("/ABS", "a")
      .add("..", "d");
  // The 1 MiB figure is far beyond the few bytes of this archive, so the record describes data
  // past its end. The record itself is well formed and its name is plain, which leaves its data as
  // the only reason to refuse it.
  writer.addRecord("OUTSIDE", 10, 1u << 20);
  const std::string bytes = writer.build();
  ArchivePtr archive = openMemory(bytes);
  const TempDir target;
  Recorder recorder;
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), nullptr, 0, FILPAC_OVERWRITE, 0,
                           &Recorder::record, &recorder, nullptr),
            7);
  const std::string notPlain = "refused: not a plain file name";
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{
                {0, FILPAC_FAILED, FILPAC_E_BAD_NAME, notPlain},
                {1, FILPAC_FAILED, FILPAC_E_BAD_NAME, notPlain},
                {2, FILPAC_FAILED, FILPAC_E_BAD_NAME, "refused: the name is not valid UTF-8"},
                {3, FILPAC_FAILED, FILPAC_E_BAD_NAME, "refused: the name holds control characters"},
                {4, FILPAC_WRITTEN, FILPAC_OK, ""},
                {5, FILPAC_FAILED, FILPAC_E_BAD_NAME, notPlain},
                {6, FILPAC_FAILED, FILPAC_E_BAD_NAME, notPlain},
                {7, FILPAC_FAILED, FILPAC_E_DATA_OUTSIDE,
                 "refused: its data lies outside the archive"}}));
  EXPECT_EQ(target.list(), std::vector<std::string>{"OK"});
  // A dry run refuses the same.
  Recorder dry;
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), nullptr, 0, FILPAC_OVERWRITE,
                           FILPAC_EXTRACT_DRY_RUN, &Recorder::record, &dry, nullptr),
            7);
  // The first run wrote OK, so the dry run finds a file there and, under FILPAC_OVERWRITE,
  // predicts a replacement. The seven refusals must be the same in both runs, so this one event is
  // adjusted before the lists are compared.
  recorder.events[4].event = FILPAC_REPLACED;
  EXPECT_EQ(dry.events, recorder.events);
}

TEST(LibraryExtract, OfEqualNamesTheLaterIsWrittenAndEmptyEntriesAreEmptyFiles) {
  // Entry 2 supersedes entry 0. Entry 3 comes later still but is refused for its whole name, not
  // cut down to "SAME", so it must not supersede entry 2.
  const std::string bytes = ArchiveWriter()
                                .add("SAME", "first")
                                .add("ZERO", "")
                                .add("SAME", "second")
                                .add("../SAME", "refused")
                                .build();
  ArchivePtr archive = openMemory(bytes);
  const TempDir target;
  Recorder recorder;
  // Only the refused name counts as failed; a superseded entry does not. Entry 0 is never written,
  // so entry 2 does not run into it under FILPAC_NO_CLOBBER.
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), nullptr, 0, FILPAC_NO_CLOBBER, 0,
                           &Recorder::record, &recorder, nullptr),
            1);
  EXPECT_EQ(recorder.events, (std::vector<Event>{{0, FILPAC_SUPERSEDED, FILPAC_OK, ""},
                                                 {1, FILPAC_WRITTEN, FILPAC_OK, ""},
                                                 {2, FILPAC_WRITTEN, FILPAC_OK, ""},
                                                 {3, FILPAC_FAILED, FILPAC_E_BAD_NAME,
                                                  "refused: not a plain file name"}}));
  EXPECT_EQ(contents(target.path()),
            (std::map<std::string, std::string>{{"SAME", "file:second"}, {"ZERO", "file:"}}));
  // Choosing only the earlier one writes it.
  const TempDir alone;
  // Which entry supersedes which is settled among the chosen ones only: with entry 2 left out,
  // nothing later takes the name from entry 0.
  const std::uint32_t first[] = {0};
  EXPECT_EQ(filpac_extract(archive.get(), alone.path().c_str(), first, 1, FILPAC_NO_CLOBBER, 0,
                           nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(readFile(alone.file("SAME")), "first");
}

TEST(LibraryExtract, AnObserverThatStopsEndsTheRunBetweenEntries) {
  const std::string bytes = mixedArchive();
  ArchivePtr archive = openMemory(bytes);
  const TempDir target;
  Recorder recorder;
  // The second event, for EMPTY, is the one that stops the run, so BIG.BIN and C are never begun.
  recorder.stopAfter = 2;
  ErrorPtr error(filpac_error_new());
  EXPECT_EQ(filpac_extract(archive.get(), target.path().c_str(), nullptr, 0, FILPAC_NO_CLOBBER, 0,
                           &Recorder::record, &recorder, error.get()),
            -1);
  EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_CALLBACK);
  EXPECT_EQ(recorder.events.size(), 2u);
  // Nothing but the two complete files: no temporary is left.
  EXPECT_EQ(contents(target.path()),
            (std::map<std::string, std::string>{{"A.TXT", "file:alpha"}, {"EMPTY", "file:"}}));
}

// Gives at most 100,000 bytes a call and 0 at the end, so a reader has to ask again from where it
// got to: 250,000 bytes take three calls, giving 100,000, 100,000 and 50,000.
std::int64_t readFromString(void* context, void* buffer, size_t size, uint64_t offset) {
  const auto* bytes = static_cast<const std::string*>(context);
  // This has to come before the subtraction below, which would wrap round to a huge count for an
  // offset past the end.
  if (offset >= bytes->size()) {
    return 0;
  }
  // Short reads, as a source fetched by ranges may give.
  const std::size_t count = std::min<std::size_t>({size, bytes->size() - offset, 100000});
  std::memcpy(buffer, bytes->data() + offset, count);
  return static_cast<std::int64_t>(count);
}

std::int64_t failingRead(void* context, void* buffer, size_t size, uint64_t offset) {
  // Only the offset at which a read starts is judged. Opening reads the header and directory from
  // offsets below 4096 and succeeds; BIG.BIN is far longer than one capped read, so it cannot be
  // finished without starting one at 4096 or later.
  if (offset >= 4096) {
    return -1; // the data is out of reach; the directory was not
  }
  return readFromString(context, buffer, size, offset);
}

TEST(LibraryExtract, MemoryCallbackPathAndDescriptorGiveTheSameFiles) {
  const std::string bytes = mixedArchive();
  const TempDir scratch;
  const std::string path = scratch.file("a.pac");
  writeFile(path, bytes);
  const int fd = sorvel::test::openForTest(path, sorvel::test::OpenFor::kRead);
  ASSERT_GE(fd, 0);
  // Declared after `bytes` and `scratch`, so the archives are closed before the string that two of
  // them read from and the directory that holds the file.
  std::vector<std::pair<std::string, ArchivePtr>> archives;
  archives.emplace_back("memory",
                        ArchivePtr(filpac_open_memory(bytes.data(), bytes.size(), 0, nullptr)));
  // The context is a plain void pointer, so const has to be cast away; readFromString() casts it
  // back to const and only reads.
  archives.emplace_back(
      "callback", ArchivePtr(filpac_open_callback(&readFromString, const_cast<std::string*>(&bytes),
                                                  bytes.size(), 0, nullptr)));
  archives.emplace_back("path", ArchivePtr(filpac_open_path(path.c_str(), 0, nullptr)));
  // The descriptor can be closed right after this, before anything is extracted, because the
  // library opens the archive through a duplicate of its own.
  archives.emplace_back("fd", ArchivePtr(filpac_open_fd(fd, 0, nullptr)));
  ::close(fd);
  for (const auto& [how, archive] : archives) {
    SCOPED_TRACE(how);
    ASSERT_NE(archive, nullptr);
    // A directory for each way of opening; in a shared one FILPAC_NO_CLOBBER would make every run
    // after the first fail on the files already there.
    const std::string target = scratch.file(how);
    EXPECT_EQ(filpac_extract(archive.get(), target.c_str(), nullptr, 0, FILPAC_NO_CLOBBER,
                             FILPAC_EXTRACT_MAKE_DIRECTORY, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(contents(target), mixedContents());
  }
}

TEST(LibraryExtract, ACallbackThatFailsFailsItsEntriesAndAShortArchiveEndsTheRun) {
  const std::string bytes = mixedArchive();
  ArchivePtr failing(filpac_open_callback(&failingRead, const_cast<std::string*>(&bytes),
                                          bytes.size(), 0, nullptr));
  ASSERT_NE(failing, nullptr);
  const TempDir scratch;
  Recorder recorder;
  // A.TXT's data lies in the first 4 KiB; BIG.BIN and C lie beyond.
  EXPECT_EQ(filpac_extract(failing.get(), scratch.path().c_str(), nullptr, 0, FILPAC_NO_CLOBBER, 0,
                           &Recorder::record, &recorder, nullptr),
            2);
  const std::string cannotRead = "cannot read: the caller's read function failed";
  // EMPTY is written because it has no data to read. A failed read costs only its own entry: the
  // run goes on to C after BIG.BIN fails, and the return value is the count 2, not -1.
  EXPECT_EQ(recorder.events,
            (std::vector<Event>{{0, FILPAC_WRITTEN, FILPAC_OK, ""},
                                {1, FILPAC_WRITTEN, FILPAC_OK, ""},
                                {2, FILPAC_FAILED, FILPAC_E_CALLBACK, cannotRead},
                                {3, FILPAC_FAILED, FILPAC_E_CALLBACK, cannotRead}}));
  EXPECT_EQ(contents(scratch.path()),
            (std::map<std::string, std::string>{{"A.TXT", "file:alpha"}, {"EMPTY", "file:"}}));

  // A source that says it is longer than it is ends early: the whole run
  // fails, naming the entry, and leaves no half-written file.
  const std::string cut = bytes.substr(0, bytes.size() - 1);
  // The source has one byte less than the size it is opened with. The directory is whole, so
  // opening succeeds; the byte missing is the second "c" of C, the last data in the archive.
  ArchivePtr shrunk(filpac_open_callback(&readFromString, const_cast<std::string*>(&cut),
                                         bytes.size(), 0, nullptr));
  ASSERT_NE(shrunk, nullptr);
  const TempDir target;
  ErrorPtr error(filpac_error_new());
  EXPECT_EQ(filpac_extract(shrunk.get(), target.path().c_str(), nullptr, 0, FILPAC_NO_CLOBBER, 0,
                           nullptr, nullptr, error.get()),
            -1);
  EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_ENDED_EARLY);
  // "archive" is the label of a source without a path; the index and name of the entry follow,
  // then the reason.
  EXPECT_EQ(std::string(filpac_error_message(error.get())),
            "archive: entry 3 C: the archive ended early");
  EXPECT_EQ(target.list(), (std::vector<std::string>{"A.TXT", "BIG.BIN", "EMPTY"}));
}

TEST(LibraryExtract, CppInterfaceExtractsWithOptionsAndAnObserver) {
  const std::string bytes = ArchiveWriter().add("ONE", "1").add("TWO", "2").add("ONE", "3").build();
  const filpac::Archive archive =
      filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const TempDir scratch;
  // Makes TWO a replacement, while ONE, which is not there yet, is written new from entry 2 after
  // entry 0 is superseded.
  writeFile(scratch.file("TWO"), "old");
  std::vector<std::tuple<std::uint32_t, filpac_event>> seen;
  filpac::ExtractOptions options;
  options.policy = filpac::Policy::kOverwrite;
  options.observer = [&](std::uint32_t index, filpac_event event, filpac_code, std::string_view) {
    seen.emplace_back(index, event);
    // Here true means go on, the reverse of the C callback, where a value other than 0 stops the
    // run.
    return true;
  };
  EXPECT_EQ(archive.extract(scratch.path(), options), 0u);
  EXPECT_EQ(seen, (std::vector<std::tuple<std::uint32_t, filpac_event>>{
                      {0, FILPAC_SUPERSEDED}, {1, FILPAC_REPLACED}, {2, FILPAC_WRITTEN}}));
  EXPECT_EQ(readFile(scratch.file("ONE")), "3");
  EXPECT_EQ(readFile(scratch.file("TWO")), "2");

  // A whole extraction that cannot run throws, with the code.
  try {
    (void)archive.extract(scratch.file("missing"));
    // Without this the test would pass silently if nothing were thrown.
    ADD_FAILURE() << "no exception";
  } catch (const filpac::Error& failure) {
    EXPECT_EQ(failure.code(), FILPAC_E_SYSTEM);
    EXPECT_EQ(failure.systemError(), ENOENT);
  }
  // The same through a descriptor, choosing one entry, not clobbering.
  const int fd = sorvel::test::openForTest(scratch.path(), sorvel::test::OpenFor::kDirectory);
  filpac::ExtractOptions one;
  one.indexes = {1};
  // The policy is left at its default, which must not replace TWO, still there from the first run.
  // One failed entry is returned as a count; the C++ interface throws only when the extraction as
  // a whole cannot run.
  EXPECT_EQ(archive.extractAt(fd, one), 1u);
  ::close(fd);
}

// An open archive is read from many threads at once: each thread extracts
// the whole archive, opened once from its path (its large entry copied in
// the kernel, the small ones read by offset), into a directory of its own.
TEST(LibraryExtractThreads, ExtractionsFromOneArchiveRunAtOnce) {
  const std::string bytes = mixedArchive();
  const TempDir scratch;
  const std::string path = scratch.file("a.pac");
  writeFile(path, bytes);
  ArchivePtr archive(filpac_open_path(path.c_str(), 0, nullptr));
  ASSERT_NE(archive, nullptr);
  constexpr int kThreads = 4;
  // Starts at -2, which is neither success (0) nor failure (-1), so a slot that no thread filled
  // shows. The vector has its full size before the threads start and each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::int64_t> results(kThreads, -2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, because the loop changes it while the threads run; by reference
    // two threads could take the same directory and slot.
    threads.emplace_back([&, t] {
      const std::string target = scratch.file("t" + std::to_string(t));
      results[static_cast<std::size_t>(t)] =
          filpac_extract(archive.get(), target.c_str(), nullptr, 0, FILPAC_NO_CLOBBER,
                         FILPAC_EXTRACT_MAKE_DIRECTORY, nullptr, nullptr, nullptr);
    });
  }
  // All threads are joined before any result is checked: this makes their writes visible here and
  // keeps the locals they hold by reference alive until they are done.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[static_cast<std::size_t>(t)], 0);
    EXPECT_EQ(contents(scratch.file("t" + std::to_string(t))), mixedContents());
  }
}

} // namespace
