// Writes the fuzzer's seed corpus: the fixtures of the test suite, built with
// the test-only archive writer. Run through the make-corpus target; the
// output is kept under version control in fuzz/corpus/.
#include "archive/archive_layout.h"
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using sorvel::test::ArchiveWriter;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, std::string>> seeds;
  auto seed = [&seeds](std::string name, std::string bytes) {
    seeds.emplace_back(std::move(name), std::move(bytes));
  };

  seed("empty-file", "");
  seed("short-15", std::string("\0\0FILPACver1.0", 15));
  seed("no-entries", ArchiveWriter().build());
  seed("other-signature", ArchiveWriter().signature("FILPACver1.00a").add("A", "x").build());
  seed("valid-three", ArchiveWriter()
                          .add("README.TXT", "hello\nworld\n")
                          .add("DATA.BIN", std::string("\0\1\2\3\xFF", 5))
                          .addRecord("EMPTY", 0, 0)
                          .add("LAST", "last")
                          .build());
  const std::string one = ArchiveWriter().addRecord("NAME", 7, 9).build();
  for (std::size_t cut : {28u, 30u, 33u, 36u}) {
    seed(std::string("count-1-cut-").append(std::to_string(cut)), one.substr(0, cut));
  }
  seed("count-beyond-directory", ArchiveWriter().count(5).add("A", "a").build());
  seed("last-record-cut-after-byte-19",
       ArchiveWriter().add("A", "a").addRecord("B", 0, 0).build().substr(
           0, sorvel::directoryEnd(1) + sorvel::record::kUnusedOffset));
  seed("name-ab-e9", ArchiveWriter().addRecord("AB\xE9XYZ", 0, 0).build());
  seed("name-multibyte", ArchiveWriter().add("\xC3\xA9t\xC3\xA9", "accent").build());
  seed("name-fffe", ArchiveWriter().add("\xEF\xBF\xBE", "nonchar").build());
  seed("name-surrogate", ArchiveWriter().add("\xED\xA0\x80", "x").build());
  seed("name-overlong", ArchiveWriter().add("\xC0\xAF", "x").build());
  seed("name-above-10ffff", ArchiveWriter().add("\xF4\x90\x80\x80", "x").build());
  seed("name-truncated", ArchiveWriter().addRecord("ok\xE2\x82", 0, 0).build());
  seed("name-first-of-each-length",
       ArchiveWriter().add("\xC2\x80\xE0\xA0\x80", "x").add("\xF0\x90\x80\x80", "y").build());
  seed("name-last-two-byte", ArchiveWriter().add("\xDF\xBF", "z").build());
  seed("name-seven-ascii-ff", ArchiveWriter().addRecord("ABCDEFG\xFF", 0, 0).build());
  seed("name-thirteen", ArchiveWriter().addRecord("ABCDEFGHIJKLM", 0x4D0000, 0).build());
  seed("name-twelve-size-2-16",
       ArchiveWriter().add("TWELVE.CHARS", std::string(70000, 'z')).build());
  seed("duplicate-names", ArchiveWriter().add("SAME", "first").add("SAME", "second").build());
  for (const auto& [label, name] :
       std::vector<std::pair<std::string, std::string>>{{"dot", "."},
                                                        {"dotdot", ".."},
                                                        {"dotdot-backslash", "..\\a"},
                                                        {"slash", "a/b"},
                                                        {"colon", "c:d"},
                                                        {"leading-nul", std::string("\0ABC", 4)},
                                                        {"absolute", "/tmp/x"}}) {
    seed(std::string("refused-").append(label),
         ArchiveWriter().add("OK", "ok").add(name, "refused").build());
  }
  {
    ArchiveWriter atEnd;
    atEnd.add("OK", "ok");
    const std::uint32_t length = atEnd.nextDataOffset() + 32;
    seed("offset-at-end", atEnd.addRecord("ATEND", 5, length).build());
  }
  seed("data-past-end", ArchiveWriter().addRecord("PAST", 100, 40).build());
  seed("size-max", ArchiveWriter().addRecord("MAX", 0xFFFFFFFF, 20).build());
  seed("zero-size-far", ArchiveWriter().addRecord("FAR", 0, 0xFFFFFF00).build());
  seed("overlapping-entries", ArchiveWriter()
                                  .addRecord("WHOLE", 64, 0)
                                  .addRecord("HEADER", 16, 0)
                                  .addRecord("SELF", 32, 16)
                                  .build());
  {
    ArchiveWriter many;
    for (int i = 0; i < 300; ++i) {
      std::string name = "F";
      name += std::to_string(i);
      many.add(name, std::string(static_cast<std::size_t>(i % 7 + 1), static_cast<char>(i)));
    }
    seed("many-entries", many.build());
  }

  // For the fuzz target's streamed run, which reads every archive from its
  // file with a window of 1 KiB for entries of up to 256 bytes, copies
  // larger ones inside the kernel and stages two or more of 512 bytes and
  // more in worker threads.
  auto filler = [](std::size_t size, int salt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(salt) * 31) % 251);
    }
    return bytes;
  };
  {
    // Data in directory order: the window is reused and refilled, and
    // entries straddle its end.
    ArchiveWriter inOrder;
    for (int i = 0; i < 40; ++i) {
      std::string name = "W";
      name += std::to_string(i);
      inOrder.add(name, filler(static_cast<std::size_t>(50 + (i * 37) % 207), i));
    }
    seed("streamed-window-in-order", inOrder.build());
  }
  {
    // Small entries whose data lies in reverse order inside the last
    // entry's: each takes a window of its own.
    ArchiveWriter scattered;
    constexpr int kSmall = 12;
    const auto blob = static_cast<std::uint32_t>(sorvel::directoryEnd(kSmall + 1));
    for (int i = 0; i < kSmall; ++i) {
      std::string name = "S";
      name += std::to_string(i);
      scattered.addRecord(name, static_cast<std::uint32_t>(20 + i * 20),
                          blob + static_cast<std::uint32_t>((kSmall - 1 - i) * 240));
    }
    seed("streamed-window-scattered", scattered.add("BLOB", filler(240 * kSmall, 1)).build());
  }
  seed("streamed-kernel-copy", ArchiveWriter()
                                   .add("K300", filler(300, 1))
                                   .add("K400", filler(400, 2))
                                   .add("K511", filler(511, 3))
                                   .add("W256", filler(256, 4))
                                   .build());
  seed("streamed-staged", ArchiveWriter()
                              .add("SMALL", filler(10, 1))
                              .add("BIG1", filler(600, 2))
                              .add("MID", filler(300, 3))
                              .add("BIG2", filler(1000, 4))
                              .add("BIG3", filler(2000, 5))
                              .add("TAIL", filler(5, 6))
                              .build());
  // A second staged file of one name is not named: the entry is written
  // over the first the ordinary way.
  seed("streamed-staged-same-name",
       ArchiveWriter().add("SAME", filler(600, 1)).add("SAME", filler(700, 2)).build());
  // Entries the listing does not reach: staged files that are never named.
  for (const auto& [label, name] : std::vector<std::pair<std::string, std::string>>{
           {"refused", "BAD/NAME"}, {"invalid-name", "BAD\xFF"}}) {
    seed(std::string("streamed-staged-then-").append(label), ArchiveWriter()
                                                                 .add("BIG1", filler(600, 1))
                                                                 .add("BIG2", filler(700, 2))
                                                                 .add(name, filler(600, 3))
                                                                 .add("BIG3", filler(800, 4))
                                                                 .add("BIG4", filler(900, 5))
                                                                 .build());
  }
  {
    ArchiveWriter pastEnd;
    pastEnd.add("BIG1", filler(600, 1)).add("BIG2", filler(700, 2));
    const std::uint32_t end = pastEnd.nextDataOffset() + 2 * 32;
    seed("streamed-staged-then-past-end",
         pastEnd.addRecord("PAST", 900, end - 100).add("BIG3", filler(800, 3)).build());
  }
  // The fuzz target's archive is ARCHIVE in the working directory: an
  // entry of that name overwrites it, and the entries after it must still
  // get the archive's bytes, staged ones included.
  seed("self-overwrite", ArchiveWriter()
                             .add("FIRST", filler(30, 1))
                             .add("ARCHIVE", filler(40, 2))
                             .add("AFTER", filler(50, 3))
                             .build());
  seed("streamed-self-overwrite-staged", ArchiveWriter()
                                             .add("BIG1", filler(600, 1))
                                             .add("BIG2", filler(700, 2))
                                             .add("ARCHIVE", filler(300, 3))
                                             .add("BIG3", filler(800, 4))
                                             .add("SMALL", filler(20, 5))
                                             .add("BIG4", filler(900, 6))
                                             .add("ARCHIVE", filler(100, 7))
                                             .add("LAST", filler(200, 8))
                                             .build());

  for (const auto& [name, bytes] : seeds) {
    sorvel::test::writeFile(dir + "/" + name + ".pac", bytes);
  }
  std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
  return 0;
}
