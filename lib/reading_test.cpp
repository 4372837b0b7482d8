// Tests of the C and C++ interfaces: reading.
#include <filpac/filpac.h>
#include <filpac/filpac.hpp>

#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sorvel::test::ArchiveWriter;

TEST(LibraryReadingTest, OpensMemoryAndPath) {
  const std::string bytes =
      ArchiveWriter().add("A.TXT", "alpha").add("B.TXT", "bravo!").add("A.TXT", "again").build();
  filpac_error* error = filpac_error_new();
  filpac_archive* archive = filpac_open_memory(bytes.data(), bytes.size(), 0, error);
  ASSERT_NE(archive, nullptr) << filpac_error_message(error);
  EXPECT_EQ(filpac_entry_count(archive), 3u);
  EXPECT_EQ(filpac_locate(archive, "A.TXT", 5, error), 2);
  EXPECT_EQ(filpac_locate(archive, "B.TXT", 5, error), 1);
  EXPECT_EQ(filpac_locate(archive, "C.TXT", 5, error), -1);
  EXPECT_EQ(filpac_error_code(error), FILPAC_E_NOT_FOUND);
  EXPECT_STREQ(filpac_error_message(error), "C.TXT: not found in archive");
  filpac_close(archive);
  filpac_error_free(error);

  sorvel::test::TempDir dir;
  sorvel::test::writeFile(dir.file("a.pac"), bytes);
  const filpac::Archive opened = filpac::Archive::open(dir.file("a.pac"));
  EXPECT_EQ(opened.entry(1).name, "B.TXT");
  EXPECT_EQ(opened.entry(1).size, 6u);
}

} // namespace
