// Tests of the C functions filpac's commands need beyond the first
// interface: the reason of an error without its subject, every refusal of
// a set of files in one call, a target checked before anything is written,
// and extraction's progress and outcomes in full.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;

// Gives an error object back to the library that made it when the unique_ptr goes out of scope,
// which also happens when an ASSERT returns from the test early. A unique_ptr does not call its
// deleter for a null pointer.
struct ErrorFree {
  void operator()(filpac_error* error) const { filpac_error_free(error); }
};
using ErrorPtr = std::unique_ptr<filpac_error, ErrorFree>;
struct WriterFree {
  void operator()(filpac_writer* writer) const { filpac_writer_free(writer); }
};
using WriterPtr = std::unique_ptr<filpac_writer, WriterFree>;
// filpac_target_open returns an object for a refused target too, so that one has to be freed just
// like a usable one.
struct TargetFree {
  void operator()(filpac_target* target) const { filpac_target_free(target); }
};
using TargetPtr = std::unique_ptr<filpac_target, TargetFree>;

using Told = std::vector<std::pair<std::string, std::string>>;

// The refusal callback handed to the library; context must be the address of a Told that outlives
// the call. Both texts are copied into strings here, because the library passes pointers into a
// list of its own that is gone when the call returns.
void record(void* context, const char* subject, const char* reason) {
  static_cast<Told*>(context)->emplace_back(subject, reason);
}

TEST(ErrorReason, IsTheMessageWithoutItsSubject) {
  const TempDir dir;
  writeFile(dir.file("short.pac"), "FILPAC");
  // 32 bytes are more than the 16 of a header, so this file passes the length test and is refused
  // for what it holds. The six bytes of short.pac already fail on the length.
  writeFile(dir.file("other.pac"), std::string(32, 'x'));
  const struct {
    std::string path;
    filpac_code code;
    std::string reason;
  } cases[] = {
      {dir.file("missing.pac"), FILPAC_E_SYSTEM, "No such file or directory"},
      {dir.file("short.pac"), FILPAC_E_NOT_ARCHIVE,
       "not a FILPAC archive (shorter than its 16-byte header)"},
      {dir.file("other.pac"), FILPAC_E_NOT_ARCHIVE, "not a FILPAC archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new error object per case, so that a code or reason left by the case before cannot satisfy
    // the checks.
    const ErrorPtr error(filpac_error_new());
    EXPECT_EQ(filpac_open_path(c.path.c_str(), 0, error.get()), nullptr);
    EXPECT_EQ(filpac_error_code(error.get()), c.code);
    EXPECT_STREQ(filpac_error_reason(error.get()), c.reason.c_str());
    const std::string message = filpac_error_message(error.get());
    // Asserted first because the subtraction below would wrap for a shorter message. For
    // missing.pac the reason has 25 characters, so the message needs at least 28: the reason, the
    // ": " before it and one character or more of subject.
    ASSERT_GT(message.size(), c.reason.size() + 2);
    EXPECT_EQ(message.substr(message.size() - c.reason.size() - 2), ": " + c.reason);
  }
  // A failure without a subject of its own: the reason is the message.
  const ErrorPtr error(filpac_error_new());
  EXPECT_EQ(filpac_open_path(nullptr, 0, error.get()), nullptr);
  EXPECT_STREQ(filpac_error_reason(error.get()), filpac_error_message(error.get()));
  filpac_error_clear(error.get());
  // Clearing leaves an empty string and not a null pointer; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(filpac_error_reason(error.get()), "");
}

// Five paths go in and four are refused, told in the order of the paths. The call returns the
// number of refusals, and the one sound file, A.TXT, is not added either, so a caller can correct
// the set and use the same writer again.
TEST(WriterAddPaths, TellsEveryRefusalOfEveryPathAndAddsNone) {
  const TempDir dir;
  writeFile(dir.file("A.TXT"), "a");
  std::filesystem::create_directory(dir.file("sub"));
  // The entry's name is the last component of the path, so this file collides with the A.TXT above
  // although the paths differ. The later of the two is the one told.
  writeFile(dir.file("sub/A.TXT"), "again");
  // On Windows a colon names a stream of the file before it: no file of
  // this name can be made there, and the name is refused all the same.
  // (Wine, which has no streams, does make such a file, and the C++
  // library's remove_all then loops on it for ever, taking "x:" for a
  // drive: so the test's directory could not be cleaned up.)
  if (!sorvel::test::kOnWindows) {
    writeFile(dir.file("x:y"), "colon");
  }
  std::filesystem::create_directory(dir.file("DIR"));
  const std::vector<std::string> files = {"A.TXT", "missing", "sub/A.TXT", "x:y", "DIR"};
  std::vector<const char*> paths;
  for (const std::string& file : files) {
    // These pointers lead into the strings of files, which is const and outlives the call. A
    // vector that still grew could move its strings and leave the pointers dangling.
    paths.push_back(file.c_str());
  }
  const WriterPtr writer(filpac_writer_new(nullptr));
  Told told;
  const ErrorPtr error(filpac_error_new());
  // An output descriptor of -1 means that there is no open output to compare the files with, so
  // its label is null as well.
  const std::int64_t refused =
      filpac_writer_add_paths(writer.get(), dir.path().c_str(), paths.data(), paths.size(),
                              "out.pac", -1, nullptr, &record, &told, error.get());
  ASSERT_EQ(refused, static_cast<std::int64_t>(told.size())) << filpac_error_message(error.get());
  // Stops the test before told[3] is read from a shorter list.
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0].first, "missing");
  EXPECT_EQ(told[1].first, "sub/A.TXT");
  EXPECT_EQ(told[2].first, "x:y");
  EXPECT_EQ(told[3].first, "DIR");
  EXPECT_EQ(told[0].second, "No such file or directory");
  EXPECT_EQ(told[3].second, "not a regular file");
  EXPECT_EQ(filpac_writer_count(writer.get()), 0u);
}

TEST(WriterAddPaths, AddsASoundSetAndWritesItToATarget) {
  const TempDir dir;
  writeFile(dir.file("A.TXT"), "alpha");
  // 70000 is 0x11170, so bits 16-23 are 0x01. A name of 12 bytes could not hold that size, but
  // B.BIN has five bytes and a short name takes any size.
  writeFile(dir.file("B.BIN"), std::string(70000, 'b'));
  const char* paths[] = {"A.TXT", "B.BIN"};
  const WriterPtr writer(filpac_writer_new(nullptr));
  Told told;
  // The paths are relative to the directory given, not to the working directory. The writer keeps
  // that directory open, because the files are opened again at the write further down.
  ASSERT_EQ(filpac_writer_add_paths(writer.get(), dir.path().c_str(), paths, 2, "out.pac", -1,
                                    nullptr, &record, &told, nullptr),
            0);
  EXPECT_TRUE(told.empty());
  ASSERT_EQ(filpac_writer_count(writer.get()), 2u);
  // A set goes into an empty writer only.
  EXPECT_EQ(filpac_writer_add_paths(writer.get(), dir.path().c_str(), paths, 2, "out.pac", -1,
                                    nullptr, &record, &told, nullptr),
            -1);

  const std::string archive = dir.file("out.pac");
  writeFile(archive, "old");
  // Checked now: an existing archive is refused in the caller's words, and
  // a refused target is never written.
  TargetPtr refusedTarget(
      filpac_target_open(archive.c_str(), 0, "exists (use --force)", &record, &told, nullptr));
  // A refusal is not a failure of the call: the object comes back and carries the refusal, while
  // null is left for errors such as a missing path.
  ASSERT_NE(refusedTarget, nullptr);
  EXPECT_EQ(filpac_target_refused(refusedTarget.get()), 1);
  ASSERT_EQ(told, (Told{{archive, "exists (use --force)"}}));
  const ErrorPtr error(filpac_error_new());
  // The target's own flag stops this before a file is opened, so the code is that of a misuse and
  // not the FILPAC_E_EXISTS that filpac_writer_write_path gives for an existing archive.
  EXPECT_EQ(filpac_writer_write_target(writer.get(), refusedTarget.get(), error.get()), -1);
  EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_INVALID);
  EXPECT_EQ(readFile(archive), "old");

  // Drops the refusal of the first open, so that the empty list below speaks for the second.
  told.clear();
  TargetPtr target(
      filpac_target_open(archive.c_str(), FILPAC_WRITE_REPLACE, nullptr, &record, &told, nullptr));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(filpac_target_refused(target.get()), 0);
  EXPECT_TRUE(told.empty());
  ASSERT_EQ(filpac_writer_write_target(writer.get(), target.get(), error.get()), 0)
      << filpac_error_message(error.get());
  const filpac::Archive written = filpac::Archive::open(archive);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.entry(0).name, "A.TXT");
  EXPECT_EQ(written.entry(1).size, 70000u);
  // Once per target.
  EXPECT_EQ(filpac_writer_write_target(writer.get(), target.get(), nullptr), -1);
}

TEST(WriterAddPaths, RefusesAFileThatIsTheOutput) {
  const TempDir dir;
  writeFile(dir.file("A.TXT"), "alpha");
  writeFile(dir.file("OUT"), "");
  const int out = sorvel::test::openForTest(dir.file("OUT"), sorvel::test::OpenFor::kWrite);
  ASSERT_GE(out, 0);
  const char* paths[] = {"A.TXT", "OUT"};
  const WriterPtr writer(filpac_writer_new(nullptr));
  Told told;
  // OUT is recognised by the file behind the descriptor and not by its name: the archive is called
  // "-" here, which matches neither path. The words in parentheses are the label passed in.
  EXPECT_EQ(filpac_writer_add_paths(writer.get(), dir.path().c_str(), paths, 2, "-", out,
                                    "standard output", &record, &told, nullptr),
            1);
  ::close(out);
  EXPECT_EQ(told, (Told{{"OUT", "is the archive itself (standard output)"}}));
}

// What the hooks of one run were told. The start and the outcomes share one list, so that their
// order relative to each other can be compared too.
struct Extraction {
  std::vector<std::string> seen; // in the order told
  std::uint64_t startingEntries = 0;
  std::uint64_t startingBytes = 0;
  std::uint64_t nexts = 0;
};

// The initializers go by position: context, start, next, outcome. The lambdas capture nothing,
// which lets them convert to C function pointers, and they reach run through the context; run must
// therefore outlive the extraction.
filpac_extract_hooks hooksFor(Extraction& run) {
  return {&run,
          [](void* context, std::uint64_t entries, std::uint64_t bytes) {
            auto& self = *static_cast<Extraction*>(context);
            self.startingEntries = entries;
            self.startingBytes = bytes;
            self.seen.push_back("starting");
          },
          [](void* context, std::uint64_t, std::uint64_t) {
            ++static_cast<Extraction*>(context)->nexts;
            return 0;
          },
          [](void* context, const filpac_outcome* outcome) {
            // Builds a line such as "0 event 3 code 0 by 3": entry 0 was superseded by entry 3.
            // The optional parts are added just where the outcome has them.
            std::string line = std::to_string(outcome->index) + " event " +
                               std::to_string(outcome->event) + " code " +
                               std::to_string(outcome->code);
            if (outcome->event == FILPAC_SUPERSEDED) {
              line += " by " + std::to_string(outcome->superseded_by);
            }
            if (outcome->directory_stands != 0) {
              line += " directory";
            }
            static_cast<Extraction*>(context)->seen.push_back(line);
            return 0;
          }};
}

// Each entry meets a different fate: the A at 0 is superseded by the A at 3, bad/name is refused
// for its name, D finds a directory in its place, and the last A is written. Both orders give the
// same outcomes and counts; the sequence differs.
TEST(ExtractObserved, TellsProgressAndEveryOutcomeInEitherOrder) {
  const std::string bytes = ArchiveWriter()
                                .add("A", "first")
                                .add("bad/name", "x")
                                .add("D", "dir")
                                .add("A", "second")
                                .build();
  const filpac::Archive archive =
      filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const struct {
    unsigned flags;
    std::vector<std::string> seen;
  } cases[] = {
      // Refusals, then superseded entries, then the target and the files.
      {FILPAC_EXTRACT_BY_STEP,
       {"1 event 4 code 10", "0 event 3 code 0 by 3", "starting", "2 event 2 code 11 directory",
        "3 event 0 code 0"}},
      // The target first, then each entry in directory order.
      {0,
       {"starting", "0 event 3 code 0 by 3", "1 event 4 code 10", "2 event 2 code 11 directory",
        "3 event 0 code 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // A fresh directory per case, or the A written by the first run would already stand there in
    // the second.
    const TempDir dir;
    std::filesystem::create_directory(dir.file("D"));
    Extraction run;
    const filpac_extract_hooks hooks = hooksFor(run);
    const ErrorPtr error(filpac_error_new());
    // The 2 is not the number of files written, which is one. Entries 1 and 2 are those that end
    // with a nonzero code.
    EXPECT_EQ(filpac_extract_observed(archive.get(), dir.path().c_str(), nullptr, 0,
                                      FILPAC_OVERWRITE, c.flags, &hooks, error.get()),
              2)
        << filpac_error_message(error.get());
    EXPECT_EQ(run.seen, c.seen);
    EXPECT_EQ(run.startingEntries, 2u); // D and the later A
    // The 3 bytes of "dir" and the 6 of "second". The superseded "first" and the refused bad/name
    // are left out, while D counts although it fails later.
    EXPECT_EQ(run.startingBytes, 9u);
    EXPECT_EQ(run.nexts, 2u);
    EXPECT_EQ(readFile(dir.file("A")), "second");
  }
}

// The hook gets the number of entries done: 0 before A, which it lets pass, and 1 before B, where
// it stops the run. A is complete by then and stays; B is not written.
TEST(ExtractObserved, AHookStopsTheRun) {
  const std::string bytes = ArchiveWriter().add("A", "a").add("B", "b").build();
  const filpac::Archive archive =
      filpac::Archive::fromMemory(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const TempDir dir;
  // Zero initialization leaves the context and the other hooks null, so a caller can set just the
  // hooks it needs.
  filpac_extract_hooks hooks{};
  hooks.next = [](void*, std::uint64_t done, std::uint64_t) { return done == 1 ? 1 : 0; };
  const ErrorPtr error(filpac_error_new());
  EXPECT_EQ(filpac_extract_observed(archive.get(), dir.path().c_str(), nullptr, 0,
                                    FILPAC_NO_CLOBBER, 0, &hooks, error.get()),
            -1);
  EXPECT_EQ(filpac_error_code(error.get()), FILPAC_E_CALLBACK);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A"});
}

TEST(CppInterface, WrapsTheSetTheTargetAndTheHooks) {
  const TempDir dir;
  writeFile(dir.file("A"), "alpha");
  writeFile(dir.file("B"), "beta");
  filpac::Writer writer;
  Told told;
  const auto tellTo = [&told](std::string_view subject, std::string_view reason) {
    told.emplace_back(subject, reason);
  };
  const std::vector<std::string> bad = {"A", "missing"};
  EXPECT_EQ(writer.addPaths(bad, "x.pac", tellTo, dir.path()), 1u);
  EXPECT_EQ(told, (Told{{"missing", "No such file or directory"}}));
  const std::vector<std::string> good = {"A", "B"};
  // The same writer takes this set because the refused one before left it empty.
  ASSERT_EQ(writer.addPaths(good, "x.pac", tellTo, dir.path()), 0u);
  const std::string path = dir.file("x.pac");
  filpac::Target target(path, false, "", tellTo);
  ASSERT_FALSE(target.refused());
  target.write(writer);

  const filpac::Archive archive = filpac::Archive::open(path);
  const TempDir out;
  std::vector<std::string> seen;
  filpac::ExtractHooks hooks;
  hooks.byStep = true;
  // The entry is recorded before the throw, so seen shows that the hook was reached for B as well.
  hooks.outcome = [&](const filpac_outcome& outcome) {
    seen.push_back(archive.entry(outcome.index).name);
    if (outcome.index == 1) {
      throw std::runtime_error("raised by a hook");
    }
    return true;
  };
  EXPECT_THROW(archive.extract(out.path(), {}, hooks), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
  // An exception from a hook does not undo what was extracted before it.
  EXPECT_EQ(readFile(out.file("A")), "alpha");
}

} // namespace
