// A test helper for the Windows build: writes an archive whose entries have
// the given names, each holding its name and a line end.
//   windows_make_archive ARCHIVE NAME...
#include "testing/archive_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: windows_make_archive ARCHIVE NAME...\n", stderr);
    return 2;
  }
  sorvel::test::ArchiveWriter writer;
  for (int i = 2; i < argc; ++i) {
    writer.add(argv[i], std::string(argv[i]) + "\n");
  }
  const std::string image = writer.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
      std::fclose(out) != 0) {
    std::fputs("windows_make_archive: cannot write the archive\n", stderr);
    return 1;
  }
  return 0;
}
