// Writes one benchmark workload: its files into DIR/files/ and the same files
// as the archive DIR/archive.pac (the tar and cpio archives are made from
// DIR/files by bench/run.sh).
//
//   make_workload DIR many-small|typical|medium|big [SCALE]
//
// SCALE (default 1) divides entry counts and sizes, for a quick smoke run.
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string filler(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_workload DIR many-small|typical|medium|big [SCALE]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::vector<std::size_t> sizes;
  if (kind == "many-small") {
    sizes.assign(static_cast<std::size_t>(65535 / scale), 64);
  } else if (kind == "typical") {
    // 1000 sizes spread evenly on a log scale from 100 bytes to 100 KiB.
    const std::size_t n = static_cast<std::size_t>(1000 / scale);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
      sizes.push_back(static_cast<std::size_t>(std::lround(100.0 * std::pow(1024.0, t))));
    }
  } else if (kind == "medium") {
    // 2000 sizes spread evenly on a log scale from 16 KiB to 256 KiB: the
    // sizes around where staging starts to pay.
    const std::size_t n = static_cast<std::size_t>(2000 / scale);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
      sizes.push_back(static_cast<std::size_t>(std::lround(16384.0 * std::pow(16.0, t))));
    }
  } else if (kind == "big") {
    sizes.assign(8, static_cast<std::size_t>((64u << 20) / scale));
  } else {
    std::fprintf(stderr, "unknown workload %s\n", kind.c_str());
    return 2;
  }

  ::mkdir((dir + "/files").c_str(), 0755);
  sorvel::test::ArchiveWriter writer;
  std::string listing;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05u.dat", static_cast<unsigned>(i));
    const std::string data = filler(sizes[i], i);
    sorvel::test::writeFile(dir + "/files/" + name, data);
    writer.add(name, data);
    listing += std::string(name) + "\n";
  }
  sorvel::test::writeFile(dir + "/archive.pac", writer.build());
  sorvel::test::writeFile(dir + "/names.txt", listing);
  return 0;
}
