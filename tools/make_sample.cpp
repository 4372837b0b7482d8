// Writes the sample archive shipped in examples/: a short text file, a small
// binary table and an empty placeholder entry.
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.pac\n");
    return 2;
  }
  const std::string readme =
      "This file came out of examples/sample.pac.\n"
      "\n"
      "sorvel printed the archive's directory as a table and wrote every entry\n"
      "with data into the current directory, under the entry's name.\n";
  std::string squares;
  // Each square takes two bytes, low byte first, so the table is 512 bytes long. The largest, 255
  // * 255 = 65025 = 0xFE01, still fits and is stored as 01 FE.
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned value = i * i;
    squares.push_back(static_cast<char>(value & 0xFF));
    squares.push_back(static_cast<char>(value >> 8 & 0xFF));
  }
  const std::string notes = "Lines are kept exactly as stored: no conversion, no trimming.\n";

  sorvel::test::ArchiveWriter writer;
  // The last record has size zero and brings no data: listArchive prints its row but skips
  // extraction, so unpacking the sample leaves no EMPTY.DAT behind.
  writer.add("README.TXT", readme)
      .add("SQUARES.BIN", squares)
      .add("NOTES.TXT", notes)
      .addRecord("EMPTY.DAT", 0, 0);
  sorvel::test::writeFile(argv[1], writer.build());
  return 0;
}
