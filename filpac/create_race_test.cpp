// Whole-binary tests of filpac create against FILEs that change under it:
// rewritten in place or grown while they are read, or replaced by a FIFO or
// another file between their check and their opening. The fault shim makes
// each change at one chosen call, so every case is the same every time.
// Each one fails the run and publishes nothing: no archive, no temporary,
// and with --force the old archive as it was.
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/run_expectations.h"
#include "testing/shim_environment.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace filpac {
namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::expectRun;
using sorvel::test::readFile;
using sorvel::test::RunOptions;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Names = std::vector<std::string>;
using OpenFiles = decltype(RunOptions::openFiles);

const std::string kOldArchive = ArchiveWriter().add("OLD", "old archive").build();

struct Case {
  const char* what;
  const char* variable; // the shim's change
  std::size_t size;     // of the FILE it changes, FILE.BIN
  std::string err;
  OpenFiles openFiles; // low: FILE.BIN is opened again for its copy
};

// The ways a FILE changes, each for a small FILE (read through the buffer),
// one of 64 KiB or more (copied in the kernel) and one opened again for its
// copy (beyond the descriptors the run keeps from the check).
std::vector<Case> cases() {
  const std::string changed = "filpac: FILE.BIN: changed while it was read\n";
  const std::string notRegular = "filpac: FILE.BIN: not a regular file\n";
  const std::string replaced = "filpac: FILE.BIN: changed while it was checked\n";
  constexpr std::size_t kSmall = 100;
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  std::vector<Case> all;
  for (const std::size_t size : {kSmall, kLarge}) {
    for (const OpenFiles& openFiles : {OpenFiles{}, OpenFiles{65}}) {
      all.push_back({"rewritten in place", "SORVEL_SHIM_REWRITE_READ", size, changed, openFiles});
      all.push_back({"grown", "SORVEL_SHIM_GROW_READ", size, changed, openFiles});
      // Swapped after its check: kept open from the check, it is refused
      // with the other refusals; opened again, it fails the copy.
      all.push_back({"a FIFO put in its place", "SORVEL_SHIM_FIFO_AFTER_STAT", size,
                     openFiles ? changed : notRegular, openFiles});
      all.push_back({"another file put in its place", "SORVEL_SHIM_REPLACE_AFTER_STAT", size,
                     openFiles ? changed : replaced, openFiles});
    }
  }
  // A FIFO holds no data to tell it from an empty file.
  all.push_back({"an empty file, a FIFO put in its place", "SORVEL_SHIM_FIFO_AFTER_STAT", 0,
                 notRegular, std::nullopt});
  return all;
}

// FILE.BIN with `size` bytes, its times set far back: a change made now
// moves them whatever the granularity of the file system's clock.
void makeInput(const std::string& path, std::size_t size) {
  writeFile(path, std::string(size, 'x'));
  ASSERT_EQ(sorvel::test::setModificationTime(path, 1000000000), 0);
}

TEST(CreateRaceTest, AFileThatChangesFailsTheRunAndPublishesNothing) {
  for (const Case& c : cases()) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.size) + " bytes" +
                   (c.openFiles ? ", opened again" : "") + (force ? ", --force" : ""));
      const TempDir work;
      writeFile(work.file("A.TXT"), "first");
      makeInput(work.file("FILE.BIN"), c.size);
      if (force) {
        writeFile(work.file("out.pac"), kOldArchive);
      }
      RunOptions options;
      options.args = {"create", "out.pac", "A.TXT", "FILE.BIN"};
      if (force) {
        options.args.insert(options.args.begin() + 1, "-f");
      }
      options.cwd = work.path();
      options.openFiles = c.openFiles;
      options.environment = sorvel::test::shimEnvironment({std::string(c.variable) + "=FILE.BIN"});
      if (!sorvel::test::runnableOrSkip(options)) {
        continue;
      }
      expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "", c.err, 1);
      EXPECT_EQ(work.list(),
                force ? (Names{"A.TXT", "FILE.BIN", "out.pac"}) : (Names{"A.TXT", "FILE.BIN"}));
      if (force) {
        EXPECT_TRUE(readFile(work.file("out.pac")) == kOldArchive) << "the old archive is replaced";
      }
    }
  }
}

// The checks see no change where there is none: a FILE whose times are far
// back, read whole, kept open or opened again.
TEST(CreateRaceTest, AnUnchangedFileIsPacked) {
  for (const OpenFiles& openFiles : {OpenFiles{}, OpenFiles{65}}) {
    const TempDir work;
    writeFile(work.file("A.TXT"), "first");
    makeInput(work.file("FILE.BIN"), std::size_t{1} << 20);
    RunOptions options;
    options.args = {"create", "out.pac", "A.TXT", "FILE.BIN"};
    options.cwd = work.path();
    options.openFiles = openFiles;
    if (!sorvel::test::runnableOrSkip(options)) {
      continue;
    }
    expectRun(sorvel::test::runProgram(FILPAC_BINARY, options), "", "", 0);
    // Compared, not printed: a mebibyte of text would say nothing.
    const std::string expected =
        ArchiveWriter().add("A.TXT", "first").add("FILE.BIN", std::string(1 << 20, 'x')).build();
    EXPECT_TRUE(readFile(work.file("out.pac")) == expected);
  }
}

} // namespace
} // namespace filpac
