// filpac's mount and unmount live in a module of their own, which filpac
// loads for these two commands only: no other command loads libfuse3, the
// module is found where it is installed and where the build tree has it,
// and without it (or with something else in its place) mount and unmount
// say so in one line, with status 2, and do nothing else.
#include "testing/archive_writer.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

#if SORVEL_HAVE_FUSE

// A copy of filpac and its library in bin/ of a scratch tree, and the two
// places it looks for its module: the installed one (the package's private
// library directory, relative to bin/) and beside the executable.
class FilpacCopy {
public:
  FilpacCopy() {
    const fs::path built(FILPAC_BINARY);
    fs::create_directory(bin());
    fs::copy_file(built, bin() / "filpac");
    fs::copy_file(built.parent_path() / "libfilpac.so.0", bin() / "libfilpac.so.0");
  }
  fs::path bin() const { return fs::path(tree_.path()) / "bin"; }
  fs::path installedModule() const {
    return (bin() / FILPAC_MOUNT_MODULE_DIR / "filpac-mount.so").lexically_normal();
  }
  fs::path besideModule() const { return bin() / "filpac-mount.so"; }
  std::string program() const { return (bin() / "filpac").string(); }

  // Puts `from` at `to`, making the directories on the way.
  static void place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  }

private:
  TempDir tree_;
};

RunResult runFilpac(const std::string& program, std::vector<std::string> args,
                    std::vector<std::string> environment = {}) {
  RunOptions options;
  options.args = std::move(args);
  options.watchdogSeconds = 20;
  options.environment = std::move(environment);
  options.environment.push_back("LC_ALL=C");
  return runProgram(program, options);
}

// Where each layout puts what, and what mount and unmount then say. A
// module found is shown by its own refusal of an unmount where nothing is
// mounted, which needs no FUSE device.
TEST(MountModuleTest, FoundWhereInstalledOrBesideAndRefusedOtherwise) {
  const std::string module = FILPAC_MOUNT_MODULE;
  const std::string library = fs::path(FILPAC_BINARY).parent_path() / "libfilpac.so.0";
  TempDir files;
  const std::string textFile = files.file("text");
  writeFile(textFile, std::string(200, 'x'));
  const std::string archive = files.file("a.pac");
  writeFile(archive, ArchiveWriter().add("x", "x").build());
  const std::string dir = files.file("mnt");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);

  enum class Put { kNothing, kInstalled, kBeside, kBoth, kTextInstalled, kOtherLibrary };
  const struct {
    const char* what;
    Put put;
    // What is said, with %P for the installed module's path.
    std::string notAvailable;
  } cases[] = {
      {"no module", Put::kNothing, "%P is missing (filpac's mount module)"},
      {"installed", Put::kInstalled, ""},
      {"beside, as in the build tree", Put::kBeside, ""},
      {"both: the installed one first", Put::kBoth, ""},
      {"a text file in its place", Put::kTextInstalled, "cannot load %P: invalid ELF header"},
      {"another shared library in its place", Put::kOtherLibrary,
       "%P is not the mount module of filpac " FILPAC_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FilpacCopy copy;
    switch (c.put) {
    case Put::kNothing:
      break;
    case Put::kInstalled:
      FilpacCopy::place(module, copy.installedModule());
      break;
    case Put::kBeside:
      FilpacCopy::place(module, copy.besideModule());
      break;
    case Put::kBoth:
      FilpacCopy::place(module, copy.installedModule());
      FilpacCopy::place(textFile, copy.besideModule());
      break;
    case Put::kTextInstalled:
      FilpacCopy::place(textFile, copy.installedModule());
      FilpacCopy::place(module, copy.besideModule());
      break;
    case Put::kOtherLibrary:
      FilpacCopy::place(library, copy.installedModule());
      break;
    }
    std::string why = c.notAvailable;
    if (const std::size_t at = why.find("%P"); at != std::string::npos) {
      why.replace(at, 2, copy.installedModule().string());
    }
    const RunResult unmounted = runFilpac(copy.program(), {"unmount", dir});
    if (why.empty()) {
      EXPECT_EQ(unmounted.err,
                "filpac: " + dir + ": cannot unmount: no FUSE file system is mounted there\n");
      EXPECT_EQ(unmounted.status, 1);
      continue;
    }
    const RunResult mounted = runFilpac(copy.program(), {"mount", "-f", archive, dir});
    for (const auto& [command, result] : {std::pair{"unmount", unmounted}, {"mount", mounted}}) {
      EXPECT_EQ(result.err, "filpac: " + std::string(command) + ": not available: " + why + "\n")
          << command;
      EXPECT_EQ(result.out, "") << command;
      EXPECT_EQ(result.status, 2) << command;
    }
    EXPECT_EQ(listDirectory(dir), std::vector<std::string>{});
  }
}

// The dynamic loader's own account (LD_DEBUG) of what each run opens:
// libfuse3 for mount and unmount, which load the module, and for no
// other command.
TEST(MountModuleTest, OnlyMountAndUnmountLoadLibfuse3) {
  TempDir files;
  const std::string archive = files.file("a.pac");
  writeFile(archive, ArchiveWriter().add("x", "x").add("y", "yy").build());
  const std::string out = files.file("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const std::string dir = files.file("mnt");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const struct {
    std::vector<std::string> args;
    bool loads;
  } cases[] = {
      {{"--version"}, false},
      {{"--help"}, false},
      {{"list", archive}, false},
      {{"check", archive}, false},
      {{"extract", "-C", out, archive}, false},
      {{"create", "-C", out, files.file("new.pac"), "x"}, false},
      {{"unmount", dir}, true},
  };
  for (const auto& c : cases) {
    const RunResult result = runFilpac(FILPAC_BINARY, c.args, {"LD_DEBUG=files"});
    // Its lines name every object opened, as "file=NAME [0];  needed by"
    // or "file=PATH [0];  dynamically loaded by".
    EXPECT_NE(result.err.find("file=libfilpac.so.0"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("file=libfuse3.so.3") != std::string::npos, c.loads)
        << c.args[0] << "\n"
        << result.err;
  }
}

#else

TEST(MountModuleTest, FoundWhereInstalledOrBesideAndRefusedOtherwise) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FUSE: filpac.exe has no mount module";
#else
  GTEST_SKIP() << "filpac was built without FUSE (pkg-config found no fuse3): no module";
#endif
}

#endif

} // namespace
} // namespace sorvel::test
