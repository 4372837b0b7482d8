// The library's editor, through the public headers only: edits of archives
// opened every way give exactly the archive a writer would write from the
// result, refused changes leave the editor as it was with the writer's
// codes and messages, and an archive with an error is refused.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using sorvel::test::ArchiveWriter;
using sorvel::test::readFile;
using sorvel::test::TempDir;
using sorvel::test::writeFile;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string archiveOf(const Entries& entries) {
  ArchiveWriter writer;
  for (const auto& [name, data] : entries) {
    writer.add(name, data);
  }
  return writer.build();
}

class ErrorSlot {
public:
  ErrorSlot() : error_(filpac_error_new()) {}
  ~ErrorSlot() { filpac_error_free(error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  filpac_error* get() const noexcept { return error_; }
  filpac_code code() const noexcept { return filpac_error_code(error_); }
  std::string message() const { return filpac_error_message(error_); }

private:
  filpac_error* error_;
};

// Reads the archive through the caller's function, from a string.
std::int64_t readString(void* context, void* buffer, size_t size, uint64_t offset) {
  const auto& bytes = *static_cast<const std::string*>(context);
  if (offset >= bytes.size()) {
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

// One archive, large enough that a file of it is read from the file (not
// held whole), edited through every way of opening it: the same result.
TEST(LibraryEditingTest, EditsGiveWhatAWriterWouldWrite) {
  TempDir dir;
  const std::string big(3 << 20, 'B');
  const std::string start =
      archiveOf({{"a", "alpha"}, {"big", big}, {"empty", ""}, {"x", "first x"}, {"x", "later x"}});
  writeFile(dir.file("new_a"), "new alpha");
  writeFile(dir.file("added"), "added data");
  const std::string expected = archiveOf(
      {{"a", "new alpha"}, {"BIG", big}, {"empty", ""}, {"x", "first x"}, {"added", "added data"}});
  writeFile(dir.file("in.pac"), start);
  ErrorSlot error;
  std::vector<std::pair<const char*, filpac_archive*>> opened = {
      {"path", filpac_open_path(dir.file("in.pac").c_str(), 0, error.get())},
      {"memory", filpac_open_memory(start.data(), start.size(), 0, error.get())},
      {"callback", filpac_open_callback(readString, const_cast<std::string*>(&start), start.size(),
                                        0, error.get())},
  };
  for (const auto& [way, archive] : opened) {
    SCOPED_TRACE(way);
    ASSERT_NE(archive, nullptr) << error.message();
    filpac_editor* editor = filpac_editor_new(archive, error.get());
    ASSERT_NE(editor, nullptr) << error.message();
    EXPECT_EQ(filpac_editor_count(editor), 5u);
    // Of two entries of one name, the later is found.
    EXPECT_EQ(filpac_editor_locate(editor, "x", 1, nullptr), 4);
    EXPECT_EQ(filpac_editor_replace_path(editor, 0, dir.file("new_a").c_str(), error.get()), 0)
        << error.message();
    EXPECT_EQ(filpac_editor_rename(editor, 1, "BIG", error.get()), 0) << error.message();
    EXPECT_EQ(filpac_editor_delete(editor, 4, error.get()), 0) << error.message();
    // The earlier of the name is found now; numbers stay as they were.
    EXPECT_EQ(filpac_editor_locate(editor, "x", 1, nullptr), 3);
    EXPECT_EQ(filpac_editor_add_path(editor, dir.file("added").c_str(), nullptr, error.get()), 5)
        << error.message();
    EXPECT_EQ(filpac_editor_count(editor), 5u);
    EXPECT_EQ(filpac_editor_size(editor), expected.size());
    EXPECT_EQ(filpac_editor_name(editor, 4, nullptr), nullptr);
    size_t length = 0;
    EXPECT_STREQ(filpac_editor_name(editor, 1, &length), "BIG");
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(filpac_editor_entry_size(editor, 0), 9u);
    const std::string out = dir.file(std::string(way) + ".pac");
    EXPECT_EQ(filpac_editor_write_path(editor, out.c_str(), 0, error.get()), 0) << error.message();
    EXPECT_TRUE(readFile(out) == expected);
    filpac_editor_free(editor);
    filpac_close(archive);
  }
}

// The archive replaced by its own edit, through its open handle: the data
// kept is read from the old file while the new one is written, and the old
// file stays readable through that handle after the new one has its name.
// On Windows the old file's name goes only when its last handle closes.
TEST(LibraryEditingTest, ReplacesTheArchiveItEdits) {
  TempDir dir;
  const std::string big(2 << 20, 'q');
  const std::string path = dir.file("a.pac");
  writeFile(path, archiveOf({{"one", "1"}, {"big", big}, {"two", "22"}}));
  {
    const filpac::Archive archive = filpac::Archive::open(path);
    filpac::Editor editor(archive);
    editor.remove(*editor.locate("one"));
    try {
      editor.writePath(path);
      ADD_FAILURE() << "an existing path was replaced without the flag";
    } catch (const filpac::Error& failure) {
      EXPECT_EQ(failure.code(), FILPAC_E_EXISTS);
    }
    editor.writePath(path, true);
    EXPECT_TRUE(readFile(path) == archiveOf({{"big", big}, {"two", "22"}}));
    const auto entryText = [&archive](const char* name) {
      const std::vector<std::byte> data = archive.read(*archive.locate(name));
      return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    };
    EXPECT_EQ(entryText("one"), "1");
    EXPECT_TRUE(entryText("big") == big);
    if (!sorvel::test::kOnWindows) {
      EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pac"});
    }
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pac"});
}

// Another process reading the archive without letting it be renamed keeps
// the edit from replacing it on Windows: the edit fails and both files are
// left as they were.
TEST(LibraryEditingTest, AnArchiveHeldOpenWithoutSharingIsLeftAsItWas) {
  if (!sorvel::test::kOnWindows) {
    GTEST_SKIP() << "Linux has no share modes: an open file never keeps its name from being "
                    "replaced";
  }
  TempDir dir;
  const std::string big(2 << 20, 'q');
  const std::string path = dir.file("a.pac");
  const std::string before = archiveOf({{"one", "1"}, {"big", big}});
  writeFile(path, before);
  const filpac::Archive archive = filpac::Archive::open(path);
  filpac::Editor editor(archive);
  editor.remove(*editor.locate("one"));
  const int holder = sorvel::test::openForTest(path, sorvel::test::OpenFor::kReadSharingReads);
  ASSERT_GE(holder, 0);
  try {
    editor.writePath(path, true);
    ADD_FAILURE() << "the archive was replaced while another process kept its name";
  } catch (const filpac::Error& failure) {
    EXPECT_EQ(failure.code(), FILPAC_E_SYSTEM);
    EXPECT_EQ(std::string(failure.what()), path + ": cannot write: Permission denied");
  }
  ::close(holder);
  EXPECT_TRUE(readFile(path) == before);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pac"});
}

struct Refusal {
  const char* what;
  filpac_code code;
  std::string message;
};

// Each refused change leaves the count, the size and the names as they
// were, with the writer's code and message.
TEST(LibraryEditingTest, RefusedChangesLeaveTheEditorAsItWas) {
  TempDir dir;
  const std::string start = archiveOf({{"a", "a"}, {"twelve_bytes", "t"}, {"c", "c"}});
  writeFile(dir.file("wide"), std::string(65536, 'w'));
  writeFile(dir.file("c"), "another c");
  ErrorSlot error;
  filpac_archive* archive = filpac_open_memory(start.data(), start.size(), 0, error.get());
  ASSERT_NE(archive, nullptr);
  filpac_editor* editor = filpac_editor_new(archive, error.get());
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(filpac_editor_delete(editor, 2, error.get()), 0);
  const std::string wide = dir.file("wide");
  const std::string twelveBytesReason =
      ": a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, or "
      "that plus a multiple of 16777216), or readers see a 13th name byte; this file has 65536 "
      "bytes (bits 16-23: 0x01); a name of 11 bytes or fewer holds any size";
  const std::vector<std::pair<Refusal, std::function<int()>>> cases = {
      {{"a name with a slash", FILPAC_E_BAD_NAME,
        "x/y: its name holds \"/\", which readers refuse"},
       [&] { return filpac_editor_rename(editor, 0, "x/y", error.get()); }},
      {{"another entry's name", FILPAC_E_EXISTS,
        "twelve_bytes: its name is also the name of an entry of archive"},
       [&] { return filpac_editor_rename(editor, 0, "twelve_bytes", error.get()); }},
      {{"a new size the name cannot hold", FILPAC_E_LAYOUT, wide + twelveBytesReason},
       [&] { return filpac_editor_replace_path(editor, 1, wide.c_str(), error.get()); }},
      {{"a new name the size cannot hold", FILPAC_E_LAYOUT, wide + twelveBytesReason},
       [&] {
         return static_cast<int>(
             filpac_editor_add_path(editor, wide.c_str(), "also_twelve_", error.get()));
       }},
      {{"a deleted entry", FILPAC_E_INVALID, "filpac_editor_rename: entry 2 was deleted"},
       [&] { return filpac_editor_rename(editor, 2, "z", error.get()); }},
      {{"no such entry", FILPAC_E_INVALID, "filpac_editor_delete: entry 9 does not exist"},
       [&] { return filpac_editor_delete(editor, 9, error.get()); }},
      {{"a missing file", FILPAC_E_SYSTEM, dir.file("none") + ": No such file or directory"},
       [&] {
         return filpac_editor_replace_path(editor, 0, dir.file("none").c_str(), error.get());
       }},
      {{"a directory", FILPAC_E_INVALID, dir.path() + ": not a regular file"},
       [&] {
         return static_cast<int>(
             filpac_editor_add_path(editor, dir.path().c_str(), "d", error.get()));
       }},
  };
  const std::uint32_t count = filpac_editor_count(editor);
  const std::uint64_t size = filpac_editor_size(editor);
  for (const auto& [refusal, change] : cases) {
    SCOPED_TRACE(refusal.what);
    filpac_error_clear(error.get());
    EXPECT_EQ(change(), -1);
    EXPECT_EQ(error.code(), refusal.code);
    EXPECT_EQ(error.message(), refusal.message);
    EXPECT_EQ(filpac_editor_count(editor), count);
    EXPECT_EQ(filpac_editor_size(editor), size);
    EXPECT_STREQ(filpac_editor_name(editor, 0, nullptr), "a");
    EXPECT_STREQ(filpac_editor_name(editor, 1, nullptr), "twelve_bytes");
  }
  // A name deleted is free again, and the file "c" may take it.
  EXPECT_EQ(filpac_editor_add_path(editor, dir.file("c").c_str(), nullptr, error.get()), 3)
      << error.message();
  EXPECT_EQ(filpac_editor_locate(editor, "gone", 4, error.get()), -1);
  EXPECT_EQ(error.code(), FILPAC_E_NOT_FOUND);
  filpac_editor_free(editor);
  filpac_close(archive);
}

// An archive the check finds an error in is refused with that error;
// warnings (here two entries of one name and a control character) are no
// reason to refuse.
TEST(LibraryEditingTest, RefusesAnArchiveWithAnError) {
  const struct {
    const char* what;
    std::string bytes;
    unsigned flags;
    filpac_code code;
    std::string message;
  } cases[] = {
      {"data outside", ArchiveWriter().add("A", "a").addRecord("B", 4, 1000).build(), 0,
       FILPAC_E_DATA_OUTSIDE,
       "archive: entry 1 B: the data (offset 0x3e8, 4 bytes) lies outside the file of 81 bytes"},
      {"a name readers refuse", ArchiveWriter().add("x:y", "xy").build(), 0, FILPAC_E_BAD_NAME,
       "archive: entry 0 x:y: not a plain file name"},
      {"a truncated directory", ArchiveWriter().add("A", "a").count(3).build(), FILPAC_OPEN_PARTIAL,
       FILPAC_E_TRUNCATED, ""},
      {"warnings only", ArchiveWriter().add("A", "a").add("A", "b").add("c\x01", "c").build(), 0,
       FILPAC_OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot error;
    filpac_archive* archive =
        filpac_open_memory(c.bytes.data(), c.bytes.size(), c.flags, error.get());
    ASSERT_NE(archive, nullptr) << error.message();
    filpac_editor* editor = filpac_editor_new(archive, error.get());
    EXPECT_EQ(editor == nullptr, c.code != FILPAC_OK);
    EXPECT_EQ(error.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(error.message(), c.message);
    }
    filpac_editor_free(editor);
    filpac_close(archive);
  }
}

} // namespace
