#include "unpack/entry_extraction.h"

#include "archive/windows_names.h"
#include "common/errors.h"
#include "testing/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sorvel {
namespace {

namespace fs = std::filesystem;

using test::entryOf;

// Extracts in a scratch working directory.
class ExtractionTest : public ::testing::Test {
protected:
  void SetUp() override { image_ = test::imageOf(kContents); }

  // The message of what extractEntry raised, or "" when it raised nothing.
  std::string extract(const DirectoryEntry& entry) {
    try {
      extractEntry(image_.bytes(), entry);
    } catch (const Exception& error) {
      return error.msg();
    }
    return "";
  }

  const std::string kContents = "0123456789abcdefghijklmnopqrstuvwxyz";
  ArchiveImage image_;
  test::TempDir dir_;
  test::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST_F(ExtractionTest, WritesTheEntryRangeUnderItsName) {
  EXPECT_EQ(extract(entryOf("DIGITS", 10, 0)), "");
  EXPECT_EQ(extract(entryOf("TAIL.TXT", 6, 30)), "");
  EXPECT_EQ(extract(entryOf(std::string_view("README.TXT\0\0\0", 13), 3, 10)), "");
  EXPECT_EQ(extract(entryOf("\xC3\xA9t\xC3\xA9", 1, 35)), "");
  EXPECT_EQ(dir_.list(),
            (std::vector<std::string>{"DIGITS", "README.TXT", "TAIL.TXT", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(test::readFile("DIGITS"), "0123456789");
  EXPECT_EQ(test::readFile("TAIL.TXT"), "uvwxyz");
  EXPECT_EQ(test::readFile("README.TXT"), "abc");
  EXPECT_EQ(test::readFile("\xC3\xA9t\xC3\xA9"), "z");
}

TEST_F(ExtractionTest, ReplacesAnExistingFile) {
  test::writeFile("OLD", "a much longer earlier content");
  EXPECT_EQ(extract(entryOf("OLD", 2, 4)), "");
  EXPECT_EQ(test::readFile("OLD"), "45");
}

TEST_F(ExtractionTest, RefusedNamesCreateNothing) {
  struct Case {
    std::string name;
    bool refused;
  };
  const std::vector<Case> cases = {
      {".", true},
      {"..", true},
      {"..\\a", true},
      {"a/b", true},
      {"c:d", true},
      {"/abs", true},
      {std::string("\0ABC", 4), true},
      {"", true},
      // Only what stands before the first NUL counts.
      {std::string("ok\0/after", 9), false},
      // Windows would drop the final dots.
      {"...", kRefuseWindowsNames},
      {".a", false},
  };
  const auto length = static_cast<std::uint32_t>(kContents.size());
  for (const Case& c : cases) {
    std::string raw = c.name;
    raw.resize(13, '\0');
    const std::string refusal = "Cannot open or create file '" + raw + "'";
    if (!c.refused) {
      EXPECT_EQ(extract(entryOf(raw, 1, 0)), "") << c.name;
      continue;
    }
    EXPECT_EQ(extract(entryOf(raw, 1, 0)), refusal) << c.name;
    // With data out of range as well, the name is refused first: data
    // that runs past the end, and data that starts at the end.
    EXPECT_EQ(extract(entryOf(raw, 2, length - 1)), refusal) << c.name;
    EXPECT_EQ(extract(entryOf(raw, 1, length)), refusal) << c.name;
  }
  const std::vector<std::string> left = kRefuseWindowsNames
                                            ? std::vector<std::string>{".a", "ok"}
                                            : std::vector<std::string>{"...", ".a", "ok"};
  EXPECT_EQ(dir_.list(), left);
}

TEST_F(ExtractionTest, FilesAreCreatedWithMode0666LessTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits and no umask";
#else
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case& c : {Case{0, 0666}, Case{022, 0644}, Case{027, 0640}, Case{0777, 0}}) {
    const mode_t previous = ::umask(c.umask);
    const std::string error = extract(entryOf("MODE", 1, 0));
    ::umask(previous);
    EXPECT_EQ(error, "");
    struct stat st;
    ASSERT_EQ(::stat("MODE", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask;
    ASSERT_EQ(::unlink("MODE"), 0);
  }
#endif
}

TEST_F(ExtractionTest, NameIsUtf8UpToItsFirstNul) {
  EXPECT_EQ(extract(entryOf("\xC3(", 1, 0)), "4invalid UTF-8 sequence");
  EXPECT_TRUE(dir_.list().empty());
  // After the NUL is padding (byte 12 is also the size's bits 16 to 23).
  EXPECT_EQ(extract(entryOf(std::string_view("A\0\xFF", 3), 1, 0)), "");
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"A"});
}

TEST_F(ExtractionTest, DataOutsideTheImage) {
  const std::uint32_t length = static_cast<std::uint32_t>(kContents.size());
  // Starting inside and running past the end: refused before creation,
  // without the sum offset + size wrapping around.
  EXPECT_EQ(extract(entryOf("PAST", 2, length - 1)), "ArrayBoundsError sorvel(64)");
  EXPECT_EQ(extract(entryOf("HUGE", 0xFFFFFFFF, 1)), "ArrayBoundsError sorvel(64)");
  EXPECT_TRUE(dir_.list().empty());
  // Exactly to the end is inside.
  EXPECT_EQ(extract(entryOf("LAST", 1, length - 1)), "");
  EXPECT_EQ(test::readFile("LAST"), "z");
  // Starting at or past the end: also refused before anything is created,
  // and an existing file of the name keeps its content.
  test::writeFile("AT.END", "kept");
  EXPECT_EQ(extract(entryOf("AT.END", 1, length)), "ArrayBoundsError sorvel(64)");
  EXPECT_EQ(extract(entryOf("FAR", 0xFFFFFFFF, 0xFFFFFFFF)), "ArrayBoundsError sorvel(64)");
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"AT.END", "LAST"}));
  EXPECT_EQ(test::readFile("AT.END"), "kept");
}

TEST_F(ExtractionTest, WhatStandsAtTheNameIsNotFollowed) {
  test::TempDir outside;
  const std::string target = outside.file("target");
  test::writeFile(target, "outside, untouched");
  std::error_code error;
  fs::create_symlink(target, "LINK", error);
  if (error) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  fs::create_symlink(outside.file("absent"), "DANGLING");
  ASSERT_TRUE(fs::create_directory("DIR"));

  for (const char* name : {"LINK", "DANGLING", "DIR"}) {
    std::string raw = name;
    raw.resize(13, '\0');
    EXPECT_EQ(extract(entryOf(raw, 3, 0)), "Cannot open or create file '" + raw + "'") << name;
  }
  EXPECT_EQ(test::readFile(target), "outside, untouched");
  EXPECT_EQ(outside.list(), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_symlink("LINK"));
  EXPECT_TRUE(fs::is_symlink("DANGLING"));
  EXPECT_TRUE(fs::is_directory("DIR"));
}

} // namespace
} // namespace sorvel
