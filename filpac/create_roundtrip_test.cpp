// The round trip of filpac create, as a seeded property over many random
// file sets: create refuses exactly the sets the format's rules refuse
// (judged by the model in testing/file_set.h), and otherwise writes an
// archive from which sorvel (in an empty directory) and filpac extract
// recreate exactly the same names and bytes, that filpac check --strict
// finds no problem in, that lists the files in order, and that is the
// same, byte for byte, when it is written again to standard output.
//
// Sizes cluster around 0, 64 KiB, 8 MiB and 16 MiB (the steps at which
// record byte 12, shared with the name, changes), names are 1 to 15 bytes
// with multibyte characters, and duplicates, refused characters and sizes a
// name cannot hold are mixed in on purpose. Files are sparse and live on a
// memory file system where there is one, so a run takes seconds.
//
// FILPAC_CREATE_SEED sets the first seed (each set has its own, the next
// number) and FILPAC_CREATE_SETS the number of sets; a failure names the
// seed and the setting that runs just that set again.
#include "archive/archive_layout.h"
#include "filpac/name_quoting.h"
#include "testing/file_objects.h"
#include "testing/file_set.h"
#include "testing/seeded_random.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::SetFile;
using sorvel::test::TempDir;

using sorvel::test::Random;
using sorvel::test::setting;

const std::vector<std::string> kMultibyte = {"\xC3\xA9",     "\xC3\x9F",     "\xD0\x96",
                                             "\xE2\x82\xAC", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
// Each breaks a rule: control characters (U+202E among them), separators
// readers refuse, and bytes that are not UTF-8 (a stray continuation, a cut
// sequence, an overlong form, a surrogate).
const std::vector<std::string> kFaults = {
    "\x01", "\x1B", "\x7F", "\t",       "\xC2\x85",     "\\",          ":",
    "\xFF", "\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x80\xAE"};
constexpr std::string_view kAscii =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+";

std::string randomName(Random& random);

// Whether two names land on one file here though they differ: on Windows,
// which ignores case, when they differ only in ASCII letters' case (the
// generated names hold no other letters that have two cases).
bool collideHere(std::string_view a, std::string_view b) {
  if (!sorvel::test::kOnWindows || a == b || a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A name of a file this system can make (on Windows, names it cannot hold
// are drawn again), unused by a file of `files` unless it is the same.
std::string randomNameHere(Random& random, const std::vector<SetFile>& files) {
  for (;;) {
    std::string name = randomName(random);
    if (sorvel::test::makeableHere(name) &&
        std::none_of(files.begin(), files.end(), [&](const SetFile& file) {
          return collideHere(sorvel::test::lastComponent(file.path), name);
        })) {
      return name;
    }
  }
}

std::string randomName(Random& random) {
  static const std::vector<std::size_t> lengths = {1,  2,  3,  5,  7,  8,  10, 11, 11, 12,
                                                   12, 12, 12, 13, 13, 13, 13, 13, 14, 15};
  const std::size_t length = random.pick(lengths);
  std::string name;
  while (name.size() < length) {
    const std::size_t room = length - name.size();
    const std::string& wide = random.pick(kMultibyte);
    if (random.oneIn(3) && wide.size() <= room) {
      name += wide;
    } else {
      name += kAscii[random.below(kAscii.size())];
    }
  }
  if (random.oneIn(14)) {
    const std::string& fault = random.pick(kFaults);
    const std::size_t at = random.below(name.size() + 1);
    name.insert(at, fault);
  }
  if (name == "." || name == "..") {
    name += "x";
  }
  return name;
}

std::uint64_t randomSize(Random& random, std::string_view name) {
  const auto near = [&](std::uint64_t base) {
    const std::uint64_t delta = random.below(7);
    return delta < 3 && base < 3 - delta ? base : base + delta - 3;
  };
  // Sizes a 12- or 13-byte name can hold, often, so that long names are not
  // all refused.
  if (name.size() == 12 && random.oneIn(2)) {
    return (random.oneIn(4) ? std::uint64_t{1} << 24 : 0) + random.below(1 << 16);
  }
  if (name.size() == 13 && random.oneIn(2)) {
    const std::uint64_t shared = static_cast<unsigned char>(name.back());
    return (shared << 16) + random.below(1 << 16) + (random.oneIn(4) ? std::uint64_t{1} << 24 : 0);
  }
  switch (random.below(6)) {
  case 0:
    return near(0);
  case 1:
    return near(std::uint64_t{1} << 16);
  case 2:
    return near(std::uint64_t{1} << 23);
  case 3:
    return near(std::uint64_t{1} << 24);
  case 4:
    return random.below(1 << 17);
  default:
    return random.below(5000);
  }
}

// A set of 1 to 12 files, some under subdirectories; now and then a name is
// used again (the same path, or another directory), and one set in 25 gets
// a file that pushes the archive past 4 GiB.
std::vector<SetFile> randomSet(Random& random) {
  std::vector<SetFile> files;
  const std::size_t count = 1 + random.below(random.oneIn(4) ? 12 : 5);
  for (std::size_t i = 0; i < count; ++i) {
    SetFile file;
    if (!files.empty() && random.oneIn(12)) {
      const SetFile& earlier = random.pick(files);
      file.path = random.oneIn(3) ? earlier.path
                                  : "again " + std::to_string(i) + "/" +
                                        std::string(sorvel::test::lastComponent(earlier.path));
    } else {
      const std::string name = randomNameHere(random, files);
      // No generated name holds a space, so none can be a directory's.
      file.path = random.oneIn(3) ? "sub " + std::to_string(random.below(3)) + "/" + name : name;
    }
    file.size = randomSize(random, sorvel::test::lastComponent(file.path));
    file.seed = random.next();
    // A repeated path is one file: its size is the earlier one's.
    for (const SetFile& earlier : files) {
      if (earlier.path == file.path) {
        file.size = earlier.size;
        file.seed = earlier.seed;
      }
    }
    files.push_back(file);
  }
  if (random.oneIn(25)) {
    std::uint64_t total = sorvel::directoryEnd(files.size() + 1);
    for (const SetFile& file : files) {
      total += file.size;
    }
    files.push_back({"huge", 0x1'0000'0000ull - total + random.below(3), random.next()});
  }
  return files;
}

std::string describe(const std::vector<SetFile>& files) {
  std::ostringstream text;
  for (const SetFile& file : files) {
    text << "  " << filpac::quoteName(file.path) << " " << file.size << "\n";
  }
  return text.str();
}

RunResult run(const std::string& binary, std::vector<std::string> args, const std::string& cwd) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  return sorvel::test::runProgram(binary, options);
}

void expectRecreated(const std::string& directory, const std::string& sources,
                     const std::map<std::string, std::string>& expected, const char* reader) {
  std::vector<std::string> names;
  for (const auto& [name, path] : expected) {
    names.push_back(name);
  }
  ASSERT_EQ(sorvel::test::listDirectory(directory), names) << reader;
  for (const auto& [name, path] : expected) {
    EXPECT_TRUE(sorvel::test::readFile(directory + "/" + name) ==
                sorvel::test::readFile(sources + "/" + path))
        << reader << ": " << filpac::quoteName(name) << " differs";
  }
}

void checkRefused(const std::vector<SetFile>& files, const sorvel::test::Verdict& verdict,
                  const RunResult& created, const std::string& root,
                  const std::string& archiveOperand) {
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(sorvel::test::listDirectory(root), std::vector<std::string>{"files"})
      << "nothing may be written";
  std::vector<std::string> subjects;
  for (const std::string& path : verdict.refusedFiles) {
    subjects.push_back("filpac: " + filpac::quoteName(path) + ": ");
  }
  if (verdict.archiveRefused) {
    subjects.push_back("filpac: " + archiveOperand + ": ");
  }
  std::istringstream lines(created.err);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    bool known = false;
    for (const std::string& subject : subjects) {
      if (line.rfind(subject, 0) == 0) {
        seen.insert(subject);
        known = true;
      }
    }
    EXPECT_TRUE(known) << "a refusal the rules do not make: " << line;
  }
  EXPECT_EQ(seen, std::set<std::string>(subjects.begin(), subjects.end()))
      << "every refused input is reported:\n"
      << created.err << describe(files);
}

void checkAccepted(const std::vector<SetFile>& files, const RunResult& created,
                   const std::string& root, const std::vector<std::string>& createArgs,
                   const std::string& createCwd) {
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.out, "");
  const std::string archive = root + "/out.pac";
  const std::string bytes = sorvel::test::readFile(archive);
  ASSERT_EQ(bytes.size(), sorvel::test::archiveSize(files));

  // Written again, to standard output: the same bytes.
  std::vector<std::string> again = createArgs;
  for (std::string& arg : again) {
    if (arg.ends_with("out.pac")) {
      arg = "-";
    }
  }
  const RunResult streamed = run(FILPAC_BINARY, again, createCwd);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_TRUE(streamed.out == bytes) << "standard output differs from the archive";

  const std::string sources = root + "/files";
  const std::map<std::string, std::string> expected = sorvel::test::expectedExtraction(files);
  {
    TempDir empty(root);
    const RunResult sorvel = run(SORVEL_BINARY, {archive}, empty.path());
    EXPECT_EQ(sorvel.status, 0);
    EXPECT_FALSE(sorvel::test::hasCatchLine(sorvel.out)) << sorvel.out;
    expectRecreated(empty.path(), sources, expected, "sorvel");
  }
  {
    TempDir empty(root);
    const RunResult extract = run(FILPAC_BINARY, {"extract", "-C", empty.path(), archive}, root);
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.err, "");
    expectRecreated(empty.path(), sources, sorvel::test::expectedExtraction(files, true),
                    "filpac extract");
  }
  // No problem; a warning may remain: a 13-byte name looks, in the bytes,
  // like a 12-byte name whose size fills byte 12.
  const RunResult check = run(FILPAC_BINARY, {"check", archive}, root);
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  const RunResult list = run(FILPAC_BINARY, {"list", "--json", archive}, root);
  ASSERT_EQ(list.status, 0) << list.err;
  const nlohmann::json listed = nlohmann::json::parse(list.out);
  const nlohmann::json& entries = listed.at("entries");
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].at("name").get<std::string>(),
              std::string(sorvel::test::lastComponent(files[i].path)));
    EXPECT_EQ(entries[i].at("size").get<std::uint64_t>(), files[i].size);
  }
}

TEST(CreateRoundTrip, RefusesWhatTheRulesRefuseAndEveryReaderGetsBackTheRest) {
  const std::uint64_t firstSeed = setting("FILPAC_CREATE_SEED", 20261223);
  // Under Wine, where a run of a program costs a round trip to its server
  // for every file it touches, a tenth of them: enough for Windows' names
  // and files, in seconds.
  const std::uint64_t sets = setting("FILPAC_CREATE_SETS", sorvel::test::underWine() ? 8 : 80);
  const std::string base = sorvel::test::memoryScratchBase();
  std::size_t accepted = 0;
  for (std::uint64_t seed = firstSeed; seed < firstSeed + sets; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (run it alone: FILPAC_CREATE_SEED=" +
                 std::to_string(seed) + " FILPAC_CREATE_SETS=1)");
    Random random(seed);
    const std::vector<SetFile> files = randomSet(random);
    SCOPED_TRACE("files:\n" + describe(files));
    const TempDir root(base);
    const std::string sources = root.path() + "/files";
    ASSERT_EQ(sorvel::test::makeDirectory(sources), 0);
    sorvel::test::writeFileSet(sources, files);

    // Half the runs name the FILEs relative to -C, half from inside.
    const bool useDirectory = random.oneIn(2);
    std::vector<std::string> args = {"create"};
    if (useDirectory) {
      args.insert(args.end(), {"-C", "files"});
    }
    const std::string archiveOperand = useDirectory ? "out.pac" : "../out.pac";
    // Names may start with "-".
    args.push_back("--");
    args.push_back(archiveOperand);
    for (const SetFile& file : files) {
      args.push_back(file.path);
    }
    const std::string cwd = useDirectory ? root.path() : sources;
    const RunResult created = run(FILPAC_BINARY, args, cwd);

    const sorvel::test::Verdict verdict = sorvel::test::judge(files);
    if (verdict.refused()) {
      checkRefused(files, verdict, created, root.path(), archiveOperand);
    } else {
      ++accepted;
      checkAccepted(files, created, root.path(), args, cwd);
    }
    if (HasFailure()) {
      break;
    }
  }
  // Both sides of the property must be exercised.
  if (sets >= 20) {
    EXPECT_GT(accepted, sets / 5);
    EXPECT_LT(accepted, sets - sets / 5);
  }
}

} // namespace
