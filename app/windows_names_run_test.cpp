// sorvel's run on an archive whose entry is named as a Windows device, or
// with a final dot or space, or a character Windows refuses: on Windows the
// entry is refused as a name that is no plain file name (the run ends with
// its catch line and nothing is created at the name); on Linux these are
// plain names and the entry is written.
#include "app/command_driver.h"
#include "archive/windows_names.h"
#include "common/output_stream.h"
#include "system/output_file.h"
#include "system/standard_streams.h"
#include "testing/archive_writer.h"
#include "testing/scratch_directory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

using test::ScratchWorkingDirectory;

using test::contentOf;

// The listing's line ends as this platform's redirected output has them.
std::string lines(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n' && kTextLinesEndWithCrLf) {
      result += '\r';
    }
    result += c;
  }
  return result;
}

TEST(WindowsNamesRunTest, EachNameWindowsWouldMisuseEndsTheRunThere) {
  // Each name only where Linux would write it as it is (no device, no
  // shell character Linux cares about): the test runs on both platforms.
  const char* const names[] = {"CON", "nul.txt", "COM1", "lpt9.log", "AUX.A.B", "A.", "NAME ",
                               "a<b", "a>b",     "a\"b", "a|b",      "a?b",     "a*b"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    ScratchWorkingDirectory scratch("sorvel-names-");
    {
      std::ofstream archive("t.pac", std::ios::binary);
      archive << test::ArchiveWriter().add(name, "x").add("OK.TXT", "z").build();
    }
    UniqueFd out;
    UniqueFd err;
    ASSERT_EQ(createNewFile("out", out), 0);
    ASSERT_EQ(createNewFile("err", err), 0);
    int status = -1;
    {
      OutputStream stream(out.get(), OutputStream::Buffering::kFull, false,
                          kTextLinesEndWithCrLf ? OutputStream::LineEnds::kCrLf
                                                : OutputStream::LineEnds::kLf);
      const std::string_view arguments[] = {"sorvel", "t.pac"};
      status = runCommand(arguments, stream, err.get());
      stream.flush();
    }
    ASSERT_EQ(out.close(), 0);
    ASSERT_EQ(err.close(), 0);
    std::string padded = name;
    padded.resize(13, '\0'); // the stored name bytes, padding and all
    const std::string head = "+----------+-------+---------------+\n"
                             "| Offset   | Size  | Name          |\n"
                             "+----------+-------+---------------+\n"
                             "| 0x000050 |     1 | " +
                             padded + " |\n";
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      left.insert(entry.path().filename().string());
    }
    if (kRefuseWindowsNames) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(contentOf("out"),
                lines(head + "catch Cannot open or create file '" + padded + "'\n"));
      EXPECT_EQ(left, (std::set<std::string>{"err", "out", "t.pac"}));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(contentOf("out"),
                lines(head + "| 0x000051 |     1 | " + std::string("OK.TXT\0\0\0\0\0\0\0", 13) +
                      " |\n"
                      "+----------+-------+---------------+\n"));
      EXPECT_EQ(contentOf(name), "x");
      EXPECT_EQ(contentOf("OK.TXT"), "z");
    }
    EXPECT_EQ(contentOf("err"), "");
  }
}

} // namespace
} // namespace sorvel
