/*
 * Predicts how a set of input files is treated and puts such a set on disk. judge takes each
 * path's last component through the name and record rules, then checks the whole set against the
 * count and size limits. writeFileSet derives the bytes from each file's seed, so the same set
 * gives the same files on every run. expectedExtraction maps names back to paths and relies on the
 * set having been accepted, since repeated names would collapse into one entry.
 */
#include "testing/file_set.h"

#include "testing/file_objects.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace sorvel::test {
namespace {

// The model's own reading of UTF-8: whole sequences of the right length,
// the shortest form, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07u;
    } else {
      // A continuation byte in the lead position (0x80 to 0xBF) and bytes from 0xF8 up end here.
      return false;
    }
    // Must come before the loop below, which reads `length` bytes without looking at the end
    // again.
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
      value = (value << 6) | (next & 0x3Fu);
    }
    // Indexed by sequence length, so the first two places are never used. C0 AF decodes to 0x2F,
    // below 0x80, and is refused as an overlong form.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool holdsControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    // U+0080 to U+009F are C2 80 to C2 9F; C2 A0, the no-break space, passes. In valid UTF-8
    // neither C2 nor E2 is a continuation byte, so a match cannot begin inside another character.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
    // The bidirectional controls: U+200E, U+200F, U+202A to U+202E and
    // U+2066 to U+2069 (E2 80 8E, E2 80 8F, E2 80 AA-AE, E2 81 A6-A9).
    if (byte == 0xE2 && i + 2 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if ((second == 0x80 &&
           (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
          (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && validUtf8(name) && !holdsControl(name) &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

bool fitsRecord(std::string_view name, std::uint64_t size) {
  if (name.size() > 13) {
    return false;
  }
  // A size of 0x41FFFF gives 0x41, so a 13-byte name must then end in "A". At 0x1000000 the bits
  // are zero again, and a 12-byte name fits as it does below 65536.
  const auto shared = static_cast<unsigned>((size >> 16) & 0xFF);
  if (name.size() == 12) {
    return shared == 0;
  }
  if (name.size() == 13) {
    // Without the cast, a last byte from 0x80 up could be negative as a char and never match.
    return shared == static_cast<unsigned char>(name.back());
  }
  return true;
}

namespace {

bool nameAccepted(std::string_view name, std::uint64_t size) {
  return plainName(name) && fitsRecord(name, size);
}

// A SplitMix64 step: neighbouring inputs give unrelated values, and the unsigned overflow is
// intended. Changing a constant changes the contents of every generated file that has data.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

std::string_view lastComponent(std::string_view path) {
  // The result is a view into `path`, which must outlive it. A path ending in "/" gives an empty
  // name, which plainName refuses.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Verdict judge(const std::vector<SetFile>& files) {
  Verdict verdict;
  std::set<std::string_view> names;
  for (const SetFile& file : files) {
    const std::string_view name = lastComponent(file.path);
    // Inserted before the other rules are tried, so a refused name still counts as taken. Of "a/X"
    // and "b/X" the second is the repeat.
    const bool repeated = !names.insert(name).second;
    if (repeated || !nameAccepted(name, file.size)) {
      verdict.refusedFiles.push_back(file.path);
    }
  }
  // Refused files count here as well. One file may have 4294967247 bytes, which with 48 bytes of
  // header and record is exactly the limit.
  verdict.archiveRefused = archiveSize(files) > 0xFFFF'FFFFull || files.size() > 65535;
  return verdict;
}

bool makeableHere(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return false;
  }
#ifdef _WIN32
  if (!validUtf8(name) || name.back() == '.' || name.back() == ' ' ||
      name.find_first_of("\\:*?\"<>|") != std::string_view::npos) {
    return false;
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  // Windows finds a device name before the first dot, so "con.txt" is tested as "CON".
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" do not.
  const bool numbered = base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
                        (base.starts_with("COM") || base.starts_with("LPT"));
  return !numbered && base != "CON" && base != "PRN" && base != "AUX" && base != "NUL";
#else
  return true;
#endif
}

std::uint64_t archiveSize(const std::vector<SetFile>& files) {
  // Summed in 64 bits, so that a set too large for the format shows as such instead of wrapping.
  // Files of 10 and 20 bytes give 16 + 64 + 30 = 110.
  std::uint64_t total = 16 + 32 * std::uint64_t{files.size()};
  for (const SetFile& file : files) {
    total += file.size;
  }
  return total;
}

void writeFileSet(const std::string& directory, const std::vector<SetFile>& files) {
  std::set<std::string> written;
  for (const SetFile& file : files) {
    // The first entry of a path decides its size and seed.
    if (!written.insert(file.path).second) {
      continue;
    }
    const std::string path = directory + "/" + file.path;
    // The search starts behind `directory` and its slash, so `directory` itself must exist. For
    // "a/b/X" it makes "a", then "a/b"; EEXIST is accepted because files may share them.
    for (std::size_t slash = path.find('/', directory.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (const int error = makeDirectory(path.substr(0, slash)); error != 0 && error != EEXIST) {
        fail("mkdir " + path.substr(0, slash));
      }
    }
    const std::uint64_t size = file.size;
    // The + 1 keeps the modulus from being zero for an empty file; a start equal to `size` is
    // dropped below.
    std::vector<std::uint64_t> starts = {0, size / 2, mix(file.seed) % (size + 1)};
    for (std::uint64_t step :
         {std::uint64_t{1} << 16, std::uint64_t{1} << 23, std::uint64_t{1} << 24}) {
      // Starting 8 bytes early makes the run straddle the step: 65528 to 65543 for the first.
      starts.push_back(step > 8 ? step - 8 : 0);
    }
    starts.push_back(size > 16 ? size - 16 : 0);
    std::vector<std::pair<std::uint64_t, std::string>> runs;
    for (const std::uint64_t start : starts) {
      if (start >= size) {
        continue;
      }
      char run[16];
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(16, size - start));
      for (std::size_t i = 0; i < length; ++i) {
        // A byte depends on the seed and its offset in the file, not on its run, so overlapping
        // runs agree and their order does not matter.
        run[i] = static_cast<char>(mix(file.seed ^ (start + i)));
      }
      runs.emplace_back(start, std::string(run, length));
    }
    writeSparseFile(path, size, runs);
  }
}

std::map<std::string, std::string> expectedExtraction(const std::vector<SetFile>& files,
                                                      bool keepsEmpty) {
  std::map<std::string, std::string> expected;
  for (const SetFile& file : files) {
    if (file.size != 0 || keepsEmpty) {
      expected.emplace(std::string(lastComponent(file.path)), file.path);
    }
  }
  return expected;
}

bool hasLineStarting(std::string_view text, std::string_view prefix) {
  // Searching for the newline with the prefix finds later lines, and starts_with covers the first,
  // which has no newline before it.
  std::string afterNewline = "\n";
  afterNewline.append(prefix);
  return text.starts_with(prefix) || text.find(afterNewline) != std::string_view::npos;
}

bool hasCatchLine(std::string_view out) {
  return hasLineStarting(out, "catch ");
}

} // namespace sorvel::test
