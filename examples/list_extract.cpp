// libfilpac's C++ interface in one short program: it lists the archive named
// on its command line, reads one entry, extracts every entry into the new
// directory "extracted" and writes a new archive "new.pac" (both in the
// current directory). It prints what the C example prints.
//
//   c++ -std=c++20 list_extract.cpp $(pkg-config --cflags --libs filpac) -o list_extract
//   ./list_extract archive.pac
#include <filpac/filpac.hpp>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

const char* eventText(filpac_event event) {
  switch (event) {
  case FILPAC_WRITTEN:
    return "written";
  case FILPAC_REPLACED:
    return "replaced";
  case FILPAC_KEPT:
    return "kept";
  case FILPAC_SUPERSEDED:
    return "superseded";
  case FILPAC_FAILED:
    return "failed";
  }
  return "?";
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  try {
    // Open: the header and directory are read and checked once.
    const filpac::Archive archive = filpac::Archive::open(argv[1]);

    // List.
    std::printf("%u entries\n", archive.size());
    const filpac::Entry* chosen = nullptr;
    const std::vector<filpac::Entry> entries = archive.entries();
    for (const filpac::Entry& entry : entries) {
      std::printf("%8u  0x%06x  %s\n", entry.size, entry.offset, entry.name.c_str());
      if (chosen == nullptr && entry.size > 0) {
        chosen = &entry;
      }
    }

    // Read one entry: the one that the first entry's name with data finds
    // (of two entries with one name, the later).
    std::vector<std::byte> data;
    if (chosen != nullptr) {
      const std::uint32_t index = archive.locate(chosen->name).value();
      data = archive.read(index);
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      const std::string_view line = text.substr(0, text.find('\n'));
      std::printf("%s (entry %u): %zu bytes, first line: %.*s\n", chosen->name.c_str(), index,
                  data.size(), static_cast<int>(line.size()), line.data());
    }

    // Extract everything, safely: plain names only, no existing file replaced.
    filpac::ExtractOptions options;
    options.makeDirectory = true;
    options.observer = [&archive](std::uint32_t index, filpac_event event, filpac_code code,
                                  std::string_view message) {
      std::printf("extracted/%s: %s%s%.*s\n", archive.entry(index).name.c_str(), eventText(event),
                  code != FILPAC_OK ? ": " : "", static_cast<int>(message.size()), message.data());
      return true; // go on
    };
    const std::size_t failures = archive.extract("extracted", options);
    std::printf("%zu failed\n", failures);

    // Write a new archive: the entry read and a greeting.
    filpac::Writer writer;
    if (chosen != nullptr) {
      writer.addMemory(chosen->name, data);
    }
    constexpr std::string_view greeting = "Written by libfilpac.\n";
    writer.addMemory("HELLO.TXT", std::as_bytes(std::span(greeting)));
    writer.writePath("new.pac");
    std::printf("new.pac: %u entries, %llu bytes\n", writer.count(),
                static_cast<unsigned long long>(writer.archiveSize()));
    return failures == 0 ? 0 : 1;
  } catch (const filpac::Error& error) {
    std::fprintf(stderr, "list_extract: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "list_extract: out of memory\n");
  }
  return 1;
}
