/*
 * Pins the exact message bytes of the error kinds and the one kind whose two printed forms differ.
 * The exceptions are built directly, so no file has to fail.
 */
#include "common/errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

TEST(ErrorsTest, BoundsMessageNamesModuleAndSite) {
  EXPECT_EQ(ArrayBoundsError(53).msg(), "ArrayBoundsError sorvel(53)");
  EXPECT_EQ(ArrayBoundsError(site::kArgumentList).msg(), "ArrayBoundsError sorvel(74)");
  // No range check has the number 7: the constructor prints whatever it is given.
  EXPECT_EQ(ArrayBoundsError(7).errorText(), "ArrayBoundsError sorvel(7)");
  EXPECT_EQ(ArrayBoundsError(64).site(), 64u);
}

TEST(ErrorsTest, FileMessageIsPathColonSystemText) {
  const FileException error("dir/a b.pac", ENOENT);
  EXPECT_EQ(error.msg(), "dir/a b.pac: No such file or directory");
  EXPECT_EQ(error.errorText(), error.msg());
  EXPECT_EQ(FileException("x", EFBIG).msg(), "x: File too large");
  // A code the system has no text for leaves the frame without one.
  EXPECT_EQ(FileException("x", 99999).msg(), "x: ");
}

TEST(ErrorsTest, OpenMessageCarriesAllThirteenRawNameBytes) {
  const std::uint8_t name[13] = {'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0, 0, 0};
  const OpenException error(name);
  // The length, 28 + 13 + 1, must be passed: built from the pointer alone, the expected string
  // would stop at the first NUL.
  EXPECT_EQ(error.msg(), std::string("Cannot open or create file 'README.TXT\0\0\0'", 42));
  EXPECT_EQ(error.msg().size(), 42u);
}

TEST(ErrorsTest, FixedMessagesAndTheOneDifferentTextForm) {
  EXPECT_EQ(UtfException(3).msg(), "4invalid UTF-8 sequence");
  EXPECT_EQ(WriteException().msg(), "unable to write to stream");
  const OutOfMemoryException oom;
  EXPECT_EQ(oom.msg(), "");
  EXPECT_EQ(oom.errorText(), "Out of memory");
  // Every kind is caught as the root kind.
  try {
    throw OutOfMemoryException();
  } catch (const Exception& error) {
    // Caught by reference, so the virtual call reaches the thrown kind; a sliced copy would give
    // the empty message.
    EXPECT_EQ(error.errorText(), "Out of memory");
  }
}

} // namespace
} // namespace sorvel
