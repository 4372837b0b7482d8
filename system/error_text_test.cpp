// A message reads the same on Linux and Windows: the texts of the codes the
// seam reports, as sorvel's and filpac's messages show them.
#include "common/errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace sorvel {
namespace {

TEST(ErrorTextTest, TheSeamsCodesReadAsOnLinux) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {EISDIR, "Is a directory"},
      {ENOTDIR, "Not a directory"},
      {ENOTEMPTY, "Directory not empty"},
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
      {ENOMEM, "Cannot allocate memory"},
      {EBADF, "Bad file descriptor"},
      {EPIPE, "Broken pipe"},
      {EINVAL, "Invalid argument"},
      {EIO, "Input/output error"},
      {EMFILE, "Too many open files"},
      {ENAMETOOLONG, "File name too long"},
      {EXDEV, "Invalid cross-device link"},
      {ELOOP, "Too many levels of symbolic links"},
      {ENODATA, "No data available"},
      {ENOSYS, "Function not implemented"},
      {EILSEQ, "Invalid or incomplete multibyte or wide character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(systemErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(FileException("a.pac", c.code).msg(), std::string("a.pac: ") + c.text);
  }
  EXPECT_EQ(systemErrorText(99999), "") << "no text is invented";
}

} // namespace
} // namespace sorvel
