// filpac update, delete and rename as a seeded property: random sequences
// of edits on an archive that filpac create started, each checked against a
// model of the entry list (names, order, bytes). Where the model says the
// result cannot be held (a name readers refuse, a name and size the record
// cannot hold, a name twice, a NAME or OLD that no entry has), the edit is
// refused and the archive is left byte for byte as it was; otherwise the
// archive is exactly the one the model's entries make, sorvel (in an empty
// directory) and filpac extract recreate every name and byte, and filpac
// check --strict finds nothing.
//
// FILPAC_EDIT_SEED sets the first seed (each sequence has its own, the next
// number) and FILPAC_EDIT_SEQUENCES the number of sequences; a failure
// names the seed and the setting that runs that sequence alone.
#include "filpac/name_quoting.h"
#include "testing/archive_writer.h"
#include "testing/file_objects.h"
#include "testing/file_set.h"
#include "testing/seeded_random.h"
#include "testing/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using sorvel::test::RunOptions;
using sorvel::test::RunResult;
using sorvel::test::TempDir;

using sorvel::test::Random;
using sorvel::test::setting;

struct Entry {
  std::string name;
  std::string data;
};
using Model = std::vector<Entry>;

// Names from a small pool, so that edits meet existing names often: some
// of 12 bytes (whose record holds sizes below 64 KiB only), some with
// multibyte characters.
std::string poolName(Random& random) {
  static const std::vector<std::string> pool = {"a",
                                                "b.txt",
                                                "C.DAT",
                                                "d-1",
                                                "\xc3\xa9t\xc3\xa9",
                                                "twelve_bytes",
                                                "TWELVE.BYTES",
                                                "x",
                                                "y y",
                                                "z.bin",
                                                "\xe6\x97\xa5.txt",
                                                "[k]"};
  return pool[random.below(pool.size())];
}

// A name every reader refuses or the record cannot hold, and why.
std::string refusedName(Random& random) {
  switch (random.below(4)) {
  case 0:
    return "bad\x01name";
  case 1:
    return "fourteen_bytes";
  case 2:
    return "a\\b";
  default:
    return "x:y";
  }
}

std::string dataOf(Random& random, std::size_t size) {
  std::string data(size, '\0');
  for (char& byte : data) {
    byte = static_cast<char>(random.below(256));
  }
  return data;
}

std::size_t smallSize(Random& random) {
  return random.oneIn(5) ? 0 : static_cast<std::size_t>(random.below(3000));
}

std::string archiveOf(const Model& model) {
  sorvel::test::ArchiveWriter writer;
  for (const Entry& entry : model) {
    writer.add(entry.name, entry.data);
  }
  return writer.build();
}

std::int64_t find(const Model& model, const std::string& name) {
  for (std::size_t i = model.size(); i-- > 0;) {
    if (model[i].name == name) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

bool plainForReaders(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 13) {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

// Whether one record holds the name with that size (12-byte names: sizes
// whose bits 16-23 are zero; the pool has no 13-byte name).
bool fits(const std::string& name, std::size_t size) {
  return name.size() != 12 || ((size >> 16) & 0xFF) == 0;
}

RunResult run(const std::string& binary, std::vector<std::string> args, const std::string& cwd) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  return sorvel::test::runProgram(binary, options);
}

// Both readers recreate exactly the model's names and bytes (sorvel writes
// no file for an empty entry), and the check finds nothing.
void expectReadable(const Model& model, const std::string& root, const std::string& archive) {
  for (const bool keepsEmpty : {false, true}) {
    TempDir empty(root);
    const RunResult result =
        keepsEmpty ? run(FILPAC_BINARY, {"extract", "-C", empty.path(), archive}, root)
                   : run(SORVEL_BINARY, {archive}, empty.path());
    const char* reader = keepsEmpty ? "filpac extract" : "sorvel";
    EXPECT_EQ(result.status, 0) << reader << ": " << result.err;
    std::map<std::string, std::string> expected;
    for (const Entry& entry : model) {
      if (keepsEmpty || !entry.data.empty()) {
        expected[entry.name] = entry.data;
      }
    }
    std::vector<std::string> names;
    for (const auto& [name, data] : expected) {
      names.push_back(name);
    }
    ASSERT_EQ(sorvel::test::listDirectory(empty.path()), names) << reader;
    for (const auto& [name, data] : expected) {
      EXPECT_TRUE(sorvel::test::readFile(empty.file(name)) == data)
          << reader << ": " << filpac::quoteName(name) << " differs";
    }
  }
  const RunResult check = run(FILPAC_BINARY, {"check", "--strict", archive}, root);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// One random edit: its arguments, and the model afterwards or nothing when
// the model refuses it. FILEs are written under `root`/`step`.
struct Edit {
  std::vector<std::string> args;
  bool refused = false;
  Model after;
  std::string what;
};

Edit randomEdit(Random& random, const Model& model, const std::string& root, int step) {
  Edit edit;
  edit.after = model;
  const std::string dir = root + "/step" + std::to_string(step);
  switch (random.below(3)) {
  case 0: {
    edit.what = "update";
    edit.args = {"update", "a.pac"};
    std::vector<bool> replaced(model.size(), false);
    std::vector<std::string> given;
    const std::uint64_t files = 1 + random.below(3);
    for (std::uint64_t f = 0; f < files; ++f) {
      std::string name = random.oneIn(8) ? refusedName(random) : poolName(random);
      if (!sorvel::test::makeableHere(name)) {
        name = "fourteen_bytes"; // refused too, and a file of this name can be made here
      }
      std::size_t size = smallSize(random);
      if (name.size() == 12 && random.oneIn(3)) {
        size = 65536 + random.below(100); // too large for a 12-byte name
      }
      // Each FILE under a directory of its own, as its name may repeat.
      const std::string sub = dir + "/" + std::to_string(f);
      sorvel::test::makeDirectory(dir);
      sorvel::test::makeDirectory(sub);
      std::string data = dataOf(random, size);
      sorvel::test::writeFile(sub + "/" + name, data);
      edit.args.push_back(sub + "/" + name);
      const std::int64_t at = find(model, name);
      const bool twice = std::find(given.begin(), given.end(), name) != given.end();
      given.push_back(name);
      if (twice) {
        edit.refused = true;
      } else if (at >= 0) {
        // The name stays; the new size must suit it.
        edit.refused = edit.refused || !fits(name, size);
        replaced[static_cast<std::size_t>(at)] = true;
        edit.after[static_cast<std::size_t>(at)].data = std::move(data);
      } else {
        edit.refused = edit.refused || !plainForReaders(name) || !fits(name, size);
        edit.after.push_back({name, std::move(data)});
      }
    }
    break;
  }
  case 1: {
    edit.what = "delete";
    edit.args = {"delete", "a.pac"};
    const std::uint64_t names = 1 + random.below(2);
    for (std::uint64_t n = 0; n < names; ++n) {
      std::string name = model.empty() || random.oneIn(4) ? poolName(random)
                                                          : model[random.below(model.size())].name;
      if (random.oneIn(4) && name.size() > 1) {
        name.back() = '?'; // a pattern
      }
      edit.args.push_back(name);
      bool matched = false;
      for (std::size_t i = edit.after.size(); i-- > 0;) {
        const std::string& entry = edit.after[i].name;
        const bool literal = find(model, name) >= 0;
        const bool hit =
            literal ? entry == name
                    : entry.size() == name.size() &&
                          entry.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0 &&
                          name.back() == '?';
        if (hit) {
          matched = true;
          edit.after.erase(edit.after.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      // A NAME whose entries an earlier NAME took still matched them.
      if (!matched && find(model, name) < 0 &&
          std::none_of(model.begin(), model.end(), [&](const Entry& e) {
            return name.back() == '?' && e.name.size() == name.size() &&
                   e.name.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0;
          })) {
        edit.refused = true;
      }
    }
    break;
  }
  default: {
    edit.what = "rename";
    const std::string from = model.empty() || random.oneIn(6)
                                 ? poolName(random)
                                 : model[random.below(model.size())].name;
    const std::string to = random.oneIn(6) ? refusedName(random) : poolName(random);
    edit.args = {"rename", "a.pac", from, to};
    const std::int64_t at = find(model, from);
    if (at < 0) {
      edit.refused = true;
    } else if (to != from) {
      const std::size_t size = model[static_cast<std::size_t>(at)].data.size();
      edit.refused = !plainForReaders(to) || !fits(to, size) || find(model, to) >= 0;
      edit.after[static_cast<std::size_t>(at)].name = to;
    }
    break;
  }
  }
  return edit;
}

TEST(EditRoundTripTest, RandomEditsMatchTheModel) {
  const std::uint64_t first = setting("FILPAC_EDIT_SEED", 1);
  // Under Wine, where a run of a program costs a round trip to its server
  // for every file it touches, two: enough for Windows' files, in seconds.
  const std::uint64_t sequences =
      setting("FILPAC_EDIT_SEQUENCES", sorvel::test::underWine() ? 2 : 12);
  constexpr int kSteps = 8;
  for (std::uint64_t seed = first; seed < first + sequences; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ": FILPAC_EDIT_SEED=" + std::to_string(seed) +
                 " FILPAC_EDIT_SEQUENCES=1 sorvel_tests --gtest_filter='EditRoundTrip*'");
    Random random(seed);
    TempDir root(sorvel::test::memoryScratchBase());
    const std::string archive = root.file("a.pac");
    // The start: filpac create of a few distinct files.
    Model model;
    std::vector<std::string> args = {"create", "a.pac"};
    sorvel::test::makeDirectory(root.file("start"));
    for (std::uint64_t n = random.below(5); n > 0; --n) {
      const std::string name = poolName(random);
      if (find(model, name) >= 0) {
        continue;
      }
      model.push_back({name, dataOf(random, smallSize(random))});
      sorvel::test::writeFile(root.file("start/" + name), model.back().data);
      args.push_back("start/" + name);
    }
    if (model.empty()) {
      args.push_back("start");
    }
    const RunResult created = run(FILPAC_BINARY, args, root.path());
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_TRUE(sorvel::test::readFile(archive) == archiveOf(model));
    for (int step = 0; step < kSteps; ++step) {
      const Edit edit = randomEdit(random, model, root.path(), step);
      std::string line;
      for (const std::string& arg : edit.args) {
        line += filpac::quoteName(arg) + " ";
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + line);
      const std::string before = sorvel::test::readFile(archive);
      const RunResult result = run(FILPAC_BINARY, edit.args, root.path());
      if (edit.refused) {
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err, "");
        EXPECT_TRUE(sorvel::test::readFile(archive) == before) << "changed though refused";
        continue;
      }
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      model = edit.after;
      ASSERT_TRUE(sorvel::test::readFile(archive) == archiveOf(model))
          << "the archive is not the model's";
      expectReadable(model, root.path(), archive);
    }
  }
}

} // namespace
