// Times the library's C interface against the floor of what it does, in
// paired, interleaved runs (bench/library.sh runs it on each workload and
// file system):
//
//   library_bench lookup ARCHIVE ROUNDS
//       opening the archive held in memory and looking up every name,
//       against decoding its directory alone (the decoder the library uses),
//       with what each allocates; then the opening alone against the same;
//   library_bench read ARCHIVE ROUNDS
//       reading every entry whole into a caller's buffer with filpac_read,
//       against a plain pread loop over the same ranges;
//   library_bench copy ARCHIVE OUTDIR ROUNDS
//       copying every entry to a new file in OUTDIR with filpac_copy_to_fd,
//       against copy_file_range done by hand.
//
// Before timing, one untimed pass checks that both sides give the same
// results (the lookups find every entry, the bytes agree). Each round then
// times both sides once, their order alternating from round to round. The
// output is one Markdown table row per comparison: the median (min-max) of each side in
// milliseconds and the ratio of the medians.
#include "filpac/archive_source.h"
#include "filpac/filpac.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Every allocation of the program and of the library (whose references to
// the global operator new bind to this one): counted, so that the opening
// can say how many allocations it makes and how many bytes they hold.
namespace {
std::size_t allocations = 0;
std::size_t allocatedBytes = 0;
} // namespace

__attribute__((visibility("default"))) void* operator new(std::size_t size) {
  ++allocations;
  allocatedBytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "library_bench: %s\n", what.c_str());
  std::exit(1);
}

void dieUnless(bool condition, const std::string& what) {
  if (!condition) {
    die(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  }
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

std::string readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  dieUnless(fd >= 0, "open " + path);
  const Closer closer{fd};
  struct stat st;
  dieUnless(::fstat(fd, &st) == 0, "stat " + path);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    dieUnless(n > 0, "read " + path);
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

filpac_archive* openOrDie(filpac_archive* archive, filpac_error* error) {
  if (archive == nullptr) {
    die(filpac_error_message(error));
  }
  return archive;
}

struct Entry {
  std::uint32_t size;
  std::uint32_t offset;
};

std::vector<Entry> entriesOf(const filpac_archive* archive) {
  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < filpac_entry_count(archive); ++i) {
    entries.push_back({filpac_entry_size(archive, i), filpac_entry_offset(archive, i)});
  }
  return entries;
}

double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Times `ours` and `baseline` in `rounds` interleaved rounds, `prepare` run
// untimed before each run, and prints the table row.
void compare(const std::string& label, int rounds, const std::function<void()>& ours,
             const std::function<void()>& baseline, const std::function<void()>& prepare) {
  std::vector<double> a;
  std::vector<double> b;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == (round % 2 == 0);
      prepare();
      (oursNow ? a : b).push_back(seconds(oursNow ? ours : baseline));
    }
  }
  const auto cell = [](const std::vector<double>& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(t) * 1e3,
                  *std::min_element(t.begin(), t.end()) * 1e3,
                  *std::max_element(t.begin(), t.end()) * 1e3);
    return std::string(text);
  };
  std::printf("| %s | %s | %s | %.3f |\n", label.c_str(), cell(a).c_str(), cell(b).c_str(),
              median(a) / median(b));
}

// Opening the archive in memory and looking up every name, against decoding
// the directory alone.
void benchLookup(const std::string& path, int rounds) {
  const std::string bytes = readWhole(path);
  filpac_error* error = filpac_error_new();
  std::vector<std::string> names;
  {
    filpac_archive* archive =
        openOrDie(filpac_open_memory(bytes.data(), bytes.size(), 0, error), error);
    for (std::uint32_t i = 0; i < filpac_entry_count(archive); ++i) {
      std::size_t length = 0;
      const char* name = filpac_entry_name(archive, i, &length);
      names.emplace_back(name, length);
      // The workloads' names are all different: each finds its own entry.
      dieUnless(filpac_locate(archive, name, length, error) == i, "a name finds its entry");
    }
    filpac_close(archive);
  }
  // What one opening allocates, and what decoding the directory alone does.
  const auto allocationsOf = [](const std::function<void()>& run) {
    const std::size_t count = allocations;
    const std::size_t total = allocatedBytes;
    run();
    return std::pair(allocations - count, allocatedBytes - total);
  };
  const auto [openCount, openBytes] = allocationsOf([&] {
    filpac_close(openOrDie(filpac_open_memory(bytes.data(), bytes.size(), 0, error), error));
  });
  const auto [decodeCount, decodeBytes] = allocationsOf([&] {
    (void)filpac::readDirectory(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  });
  std::int64_t found = 0;
  std::size_t decoded = 0;
  const auto ours = [&] {
    filpac_archive* archive =
        openOrDie(filpac_open_memory(bytes.data(), bytes.size(), 0, error), error);
    for (const std::string& name : names) {
      found += filpac_locate(archive, name.data(), name.size(), error);
    }
    filpac_close(archive);
  };
  const auto baseline = [&] {
    const filpac::Directory directory =
        filpac::readDirectory({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    decoded += directory.entries.size();
  };
  char allocated[160];
  std::snprintf(allocated, sizeof allocated, " (allocations: %zu of %.1f KiB / %zu of %.1f KiB)",
                openCount, static_cast<double>(openBytes) / 1024, decodeCount,
                static_cast<double>(decodeBytes) / 1024);
  compare("open and look up " + std::to_string(names.size()) + " names / decode the directory" +
              allocated,
          rounds, ours, baseline, [] {});
  // The opening alone, for where the time goes.
  compare(
      "open alone / decode the directory", rounds,
      [&] {
        filpac_close(openOrDie(filpac_open_memory(bytes.data(), bytes.size(), 0, error), error));
      },
      baseline, [] {});
  dieUnless(found > 0 && decoded > 0, "every side ran");
  filpac_error_free(error);
}

// Reading every entry whole into one caller's buffer, against pread.
void benchRead(const std::string& path, int rounds) {
  filpac_error* error = filpac_error_new();
  filpac_archive* archive = openOrDie(filpac_open_path(path.c_str(), 0, error), error);
  const std::vector<Entry> entries = entriesOf(archive);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  dieUnless(fd >= 0, "open " + path);
  std::uint32_t largest = 0;
  for (const Entry& e : entries) {
    largest = std::max(largest, e.size);
  }
  // Both buffers touched once before the clock starts.
  std::vector<char> buffer(largest, '\1');
  std::vector<char> check(largest, '\2');
  const auto viaLibrary = [&](std::uint32_t i, char* into) {
    for (std::size_t done = 0; done < entries[i].size;) {
      const std::int64_t n =
          filpac_read(archive, i, done, into + done, entries[i].size - done, error);
      if (n <= 0) {
        die(std::string("filpac_read: ") + filpac_error_message(error));
      }
      done += static_cast<std::size_t>(n);
    }
  };
  const auto viaPread = [&](std::uint32_t i, char* into) {
    for (std::size_t done = 0; done < entries[i].size;) {
      const ssize_t n = ::pread(fd, into + done, entries[i].size - done,
                                static_cast<off_t>(entries[i].offset + done));
      dieUnless(n > 0, "pread");
      done += static_cast<std::size_t>(n);
    }
  };
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    viaLibrary(i, buffer.data());
    viaPread(i, check.data());
    dieUnless(std::memcmp(buffer.data(), check.data(), entries[i].size) == 0,
              "filpac_read gives the bytes pread gives");
  }
  compare(
      "read " + std::to_string(entries.size()) + " entries into a buffer / pread", rounds,
      [&] {
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
          viaLibrary(i, buffer.data());
        }
      },
      [&] {
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
          viaPread(i, buffer.data());
        }
      },
      [] {});
  ::close(fd);
  filpac_close(archive);
  filpac_error_free(error);
}

// Copying every entry to a new file, against copy_file_range by hand.
void benchCopy(const std::string& path, const std::string& outDir, int rounds) {
  filpac_error* error = filpac_error_new();
  filpac_archive* archive = openOrDie(filpac_open_path(path.c_str(), 0, error), error);
  const std::vector<Entry> entries = entriesOf(archive);
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  dieUnless(in >= 0, "open " + path);
  const auto target = [&](std::uint32_t i, const char* side) {
    return outDir + "/" + side + std::to_string(i);
  };
  const auto create = [](const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dieUnless(fd >= 0, "create " + file);
    return fd;
  };
  const auto viaLibrary = [&](const char* side) {
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const int fd = create(target(i, side));
      if (filpac_copy_to_fd(archive, i, fd, error) != 0) {
        die(std::string("filpac_copy_to_fd: ") + filpac_error_message(error));
      }
      dieUnless(::close(fd) == 0, "close");
    }
  };
  const auto byHand = [&](const char* side) {
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const int fd = create(target(i, side));
      off_t from = entries[i].offset;
      for (std::size_t left = entries[i].size; left > 0;) {
        const ssize_t n = ::copy_file_range(in, &from, fd, nullptr, left, 0);
        dieUnless(n > 0, "copy_file_range");
        left -= static_cast<std::size_t>(n);
      }
      dieUnless(::close(fd) == 0, "close");
    }
  };
  const auto removeAll = [&] {
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      ::unlink(target(i, "a").c_str());
      ::unlink(target(i, "b").c_str());
    }
  };
  viaLibrary("a");
  byHand("b");
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    dieUnless(readWhole(target(i, "a")) == readWhole(target(i, "b")),
              "filpac_copy_to_fd writes the bytes copy_file_range writes");
  }
  // Each run starts with no output files and nothing left to write back
  // from the run before.
  compare(
      "copy " + std::to_string(entries.size()) + " entries to files / copy_file_range by hand",
      rounds, [&] { viaLibrary("a"); }, [&] { byHand("b"); },
      [&] {
        removeAll();
        ::sync();
      });
  removeAll();
  ::close(in);
  filpac_close(archive);
  filpac_error_free(error);
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "lookup") {
    benchLookup(args[1], std::atoi(args[2].c_str()));
  } else if (args.size() == 3 && args[0] == "read") {
    benchRead(args[1], std::atoi(args[2].c_str()));
  } else if (args.size() == 4 && args[0] == "copy") {
    benchCopy(args[1], args[2], std::atoi(args[3].c_str()));
  } else {
    std::fprintf(stderr, "usage: library_bench lookup|read ARCHIVE ROUNDS\n"
                         "       library_bench copy ARCHIVE OUTDIR ROUNDS\n");
    return 2;
  }
  return 0;
}
