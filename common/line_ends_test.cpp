// CR LF line ends, as a text stream writes them on Windows: what reaches
// the file, and when.
#include "common/output_stream.h"
#include "testing/scratch_directory.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

namespace sorvel {
namespace {

// A temporary file in a scratch directory of the test's own. (The C
// library's tmpfile() names its files in the drive's root on Windows, where
// test processes run at once can take the same name.)
class TemporaryFile {
public:
  TemporaryFile() : scratch_("sorvel-line-ends-"), file_(std::fopen("stream.out", "w+b")) {}
  ~TemporaryFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool valid() const { return file_ != nullptr; }
  int fd() const { return fileno(file_); }
  // Everything the stream handed to the file so far.
  std::string contents() const {
    std::string bytes;
    std::rewind(file_);
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) {
      bytes.append(buffer, n);
    }
    return bytes;
  }

private:
  // First: the file is made in it, and closed before it goes.
  test::ScratchWorkingDirectory scratch_;
  std::FILE* file_;
};

TEST(LineEndsTest, EveryLfBecomesCrLfAndNothingElseChanges) {
  using Ends = OutputStream::LineEnds;
  struct Case {
    Ends ends;
    std::vector<std::string> writes;
    std::string expected;
  };
  const std::string many = [] {
    std::string text;
    for (int i = 0; i < 7000; ++i) {
      text += "row\n";
    }
    return text;
  }();
  std::string manyCrLf;
  for (int i = 0; i < 7000; ++i) {
    manyCrLf += "row\r\n";
  }
  const Case cases[] = {
      {Ends::kLf, {"a\n", "b\n"}, "a\nb\n"},
      {Ends::kCrLf, {"row one\nrow two\n"}, "row one\r\nrow two\r\n"},
      {Ends::kCrLf, {"par", "tial", "\n"}, "partial\r\n"},
      {Ends::kCrLf, {"\n\n"}, "\r\n\r\n"},
      // A CR that a name holds is a byte like any other.
      {Ends::kCrLf, {"a\rb\n"}, "a\rb\r\n"},
      {Ends::kCrLf, {"no end"}, "no end"},
      // Across the buffer's end, and past it in one write.
      {Ends::kCrLf, {many}, manyCrLf},
      {Ends::kCrLf, {"x", many}, "x" + manyCrLf},
  };
  for (const Case& c : cases) {
    TemporaryFile file;
    ASSERT_TRUE(file.valid());
    {
      OutputStream out(file.fd(), OutputStream::Buffering::kFull, false, c.ends);
      for (const std::string& text : c.writes) {
        out.write(text);
      }
      out.flush();
      EXPECT_EQ(out.error(), 0);
    }
    EXPECT_EQ(file.contents(), c.expected) << c.writes.front().substr(0, 20);
  }
}

TEST(LineEndsTest, LineBufferingFlushesAtTheCrLf) {
  TemporaryFile file;
  ASSERT_TRUE(file.valid());
  OutputStream out(file.fd(), OutputStream::Buffering::kLine, false, OutputStream::LineEnds::kCrLf);
  out.write("partial");
  EXPECT_EQ(file.contents(), "");
  out.write(" line\nnext");
  EXPECT_EQ(file.contents(), "partial line\r\n") << "the rest waits for its line end";
  out.flush();
  EXPECT_EQ(file.contents(), "partial line\r\nnext");
}

} // namespace
} // namespace sorvel
