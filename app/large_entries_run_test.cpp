// sorvel's run, in process, on entries large enough for the staged writer
// (files filled ahead by worker threads and named when the listing reaches
// them): every file holds its entry's bytes and nothing else is left in the
// directory (on Windows: no hidden temporary of the staging).
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "system/output_file.h"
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

TEST(LargeEntriesRunTest, StagedFilesTakeTheirNamesAndLeaveNothingElse) {
  ScratchWorkingDirectory scratch("sorvel-large-");
  const char* const names[] = {"ONE.BIN", "TWO.BIN", "THREE.BIN", "FOUR.BIN"};
  std::string data[4];
  test::ArchiveWriter writer;
  for (std::size_t i = 0; i < 4; ++i) {
    data[i].resize((std::size_t{300} << 10) + i);
    for (std::size_t j = 0; j < data[i].size(); ++j) {
      data[i][j] = static_cast<char>((j * 31 + i * 7) & 0xFF);
    }
    writer.add(names[i], data[i]);
  }
  std::ofstream("t.pac", std::ios::binary) << writer.build();
  UniqueFd out;
  UniqueFd err;
  ASSERT_EQ(createNewFile("out", out), 0);
  ASSERT_EQ(createNewFile("err", err), 0);
  {
    OutputStream stream(out.get(), OutputStream::Buffering::kFull);
    const std::string_view arguments[] = {"sorvel", "t.pac"};
    EXPECT_EQ(runCommand(arguments, stream, err.get()), 0);
    stream.flush();
  }
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(err.close(), 0);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(contentOf(names[i]) == data[i]) << names[i] << " differs from its entry";
  }
  std::set<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"FOUR.BIN", "ONE.BIN", "THREE.BIN", "TWO.BIN", "err",
                                         "out", "t.pac"}));
  EXPECT_EQ(contentOf("err"), "");
}

} // namespace
} // namespace sorvel
