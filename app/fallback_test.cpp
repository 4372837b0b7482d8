// Whole-binary runs of sorvel and filpac on a system that refuses what they
// usually rely on: the kernel's copies, worker threads, /proc, reads that
// return all that was asked, a clean close of an unnamed file. The fault
// library (testing/fault_shim.cpp) makes the refusals and lists those it
// made, so that each case is known to reach the path it is about; every run
// must then leave exactly what the ordinary run leaves (output, status and
// files), or report the failure exactly.
#include "testing/archive_writer.h"
#include "testing/run_expectations.h"
#include "testing/skipped_test.h"
#include "testing/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvel {
namespace {

#ifdef _WIN32
// Every case here is made by the fault library, which is preloaded with
// LD_PRELOAD: Windows has no such thing.
constexpr const char* kNoFaultLibrary =
    "the refusals are made by the fault library, preloaded with LD_PRELOAD, which Windows has not";
SORVEL_SKIPPED_TEST(FaultCaseTest, LeavesWhatTheOrdinaryRunLeaves, kNoFaultLibrary)
SORVEL_SKIPPED_TEST(FallbackTest, FailedCloseOfAStagedFileIsReported, kNoFaultLibrary)
SORVEL_SKIPPED_TEST(FallbackTest, FailedCloseOfAnUnnamedTemporaryIsReported, kNoFaultLibrary)
SORVEL_SKIPPED_TEST(FallbackTest, FailedCloseOfTheArchivesTemporaryPublishesNothing,
                    kNoFaultLibrary)
#else

using test::ArchiveWriter;
using test::expectRun;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

using Files = std::map<std::string, std::string>;
using Lines = std::set<std::string>;

// Bytes that differ from entry to entry and along each entry.
std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(seed * 41 + i * 29 + (i >> 10));
  }
  return bytes;
}

// A row of sorvel's table: the 12 name bytes, then the size's bits 16 to
// 23, which share the record's byte 12.
std::string row(std::uint32_t offset, std::uint32_t size, std::string name) {
  name.resize(12, '\0');
  name.push_back(static_cast<char>((size >> 16) & 0xFF));
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "| 0x%06x | %5u | ", offset, size);
  std::string line = numbers;
  line += name;
  line += " |\n";
  return line;
}

// An archive's entries by name, the later of one name winning, as both
// tools leave them.
struct Archive {
  std::vector<std::pair<std::string, std::string>> entries;
  Archive& add(const std::string& name, std::string data) {
    entries.emplace_back(name, std::move(data));
    return *this;
  }
  std::string bytes() const {
    ArchiveWriter writer;
    for (const auto& [name, data] : entries) {
      writer.add(name, data);
    }
    return writer.build();
  }
  Files files() const {
    Files files;
    for (const auto& [name, data] : entries) {
      files[name] = data;
    }
    return files;
  }
  std::string concatenated() const {
    std::string all;
    for (const auto& entry : entries) {
      all += entry.second;
    }
    return all;
  }
};

// Read whole (1 MiB or less).
Archive smallArchive() {
  return Archive()
      .add("A.TXT", patterned(100, 1))
      .add("MID.BIN", patterned((200 << 10) + 7, 2))
      .add("Z.TXT", "z");
}

// Read from its file: small entries from a window, a medium one copied in
// the kernel (staged on tmpfs), large ones staged by worker threads. Read
// from a pipe, it is held whole and its large entries staged from memory.
Archive bigArchive() {
  Archive archive;
  for (unsigned i = 0; i < 20; ++i) {
    archive.add(std::string("S").append(std::to_string(i)), patterned(100 + 37 * i, 10 + i));
  }
  return archive.add("MEDIUM", patterned((100 << 10) + 1, 40))
      .add("BIG1", patterned((1 << 20) + 1, 41))
      .add("BIG2", patterned((1 << 20) + 2, 42))
      .add("BIG3", patterned((1 << 20) + 3, 43))
      .add("LAST", "last");
}

Files filesIn(const std::string& directory) {
  Files files;
  for (const std::string& name : test::listDirectory(directory)) {
    files[name] = test::readFile(directory + "/" + name);
  }
  return files;
}

// What a set of runs left: each run's output and status, and the files.
struct Outcome {
  std::vector<RunResult> runs;
  std::map<std::string, Files> files; // by directory
};

class FallbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    small_ = input("SMALL.PAC", smallArchive().bytes());
    big_ = input("BIG.PAC", bigArchive().bytes());
  }

  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    test::writeFile(path, bytes);
    return path;
  }

  // The environment of a run with the fault library preloaded: `faults`,
  // and the report of the faults it made appended to `report`.
  static std::vector<std::string> withShim(std::vector<std::string> faults,
                                           const std::string& report) {
    faults.push_back(std::string("LD_PRELOAD=") + SORVEL_FAULT_SHIM);
    faults.push_back(std::string("SORVEL_SHIM_REPORT=").append(report));
#ifdef SORVEL_SANITIZED
    // The sanitizer runtime wants to come first among the loaded libraries;
    // the preloaded one only forwards, so the order does not matter.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = "ASAN_OPTIONS=";
    if (inherited != nullptr && *inherited != '\0') {
      asanOptions.append(inherited).append(":");
    }
    faults.push_back(asanOptions + "verify_asan_link_order=0");
#endif
    return faults;
  }

  RunResult run(const std::string& binary, std::vector<std::string> args, const std::string& cwd,
                const std::vector<std::string>& environment,
                const std::string* pipeBytes = nullptr) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    options.environment = environment;
    options.watchdogSeconds = 120;
    if (pipeBytes != nullptr) {
      options.stdinBytes = *pipeBytes;
      options.stdinPipe = true;
    }
    return test::runProgram(binary, options);
  }

  // Every way the tools read the two archives, each in a directory of its
  // own under `base`: sorvel on both files and on a pipe, filpac extract
  // into a new directory, again with --overwrite over what it wrote, from
  // a pipe, and to standard output. Each tool runs with its environment.
  Outcome runAll(const std::string& base, const std::vector<std::string>& sorvelEnvironment,
                 const std::vector<std::string>& filpacEnvironment) {
    Outcome outcome;
    const std::string pipeBytes = test::readFile(big_);
    const auto directory = [&](const std::string& name) {
      const std::string path = base + "/" + name;
      EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
      return path;
    };
    const auto sorvel = [&](std::vector<std::string> args, const std::string& cwd,
                            const std::string* pipe = nullptr) {
      outcome.runs.push_back(run(SORVEL_BINARY, std::move(args), cwd, sorvelEnvironment, pipe));
    };
    const auto filpac = [&](std::vector<std::string> args, const std::string& cwd,
                            const std::string* pipe = nullptr) {
      outcome.runs.push_back(run(FILPAC_BINARY, std::move(args), cwd, filpacEnvironment, pipe));
    };
    const std::string files = directory("sorvel");
    sorvel({small_, big_}, files);
    const std::string piped = directory("sorvel-pipe");
    sorvel({"/dev/stdin"}, piped, &pipeBytes);
    const std::string extract = directory("filpac");
    filpac({"extract", "-C", "big", big_}, extract);
    filpac({"extract", "--overwrite", "-C", "big", big_}, extract);
    filpac({"extract", "-C", "small", small_}, extract);
    filpac({"extract", "-C", "pipe", "-"}, extract, &pipeBytes);
    filpac({"extract", "-O", big_}, extract);
    for (const std::string& dir :
         {files, piped, extract + "/big", extract + "/small", extract + "/pipe"}) {
      outcome.files[dir.substr(base.size())] = filesIn(dir);
    }
    return outcome;
  }

  std::string small_;
  std::string big_;
  TempDir inputs_;
  TempDir work_;
};

// The lines of the report file; none when it was never written.
Lines reportLines(const std::string& path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.insert(line);
  }
  return lines;
}

struct FaultCase {
  const char* label;
  std::vector<std::string> faults;
  // The faults made in the runs of sorvel, and in those of filpac.
  Lines sorvelFaults;
  Lines filpacFaults;
  // sorvel reaches this fault only where it stages entries, which it does
  // not on a single processor.
  bool needsStaging = false;
  // filpac then names its unnamed files by their descriptor alone.
  bool needsDescriptorLink = false;
};

// Whether this process may link an unnamed file by its descriptor
// (AT_EMPTY_PATH), which older kernels allow only with CAP_DAC_READ_SEARCH.
bool canLinkADescriptor(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const std::string name = directory + "/linked";
  const bool linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  ::close(fd);
  ::unlink(name.c_str());
  return linked;
}

const FaultCase kFaultCases[] = {
    {"CopyFileRangeMissingGoesToSendfile",
     {"SORVEL_SHIM_REFUSE_COPY_FILE_RANGE=ENOSYS"},
     {"copy_file_range ENOSYS"},
     {"copy_file_range ENOSYS"}},
    {"BothKernelCopiesRefusedGoThroughMemory",
     {"SORVEL_SHIM_REFUSE_COPY_FILE_RANGE=EXDEV", "SORVEL_SHIM_REFUSE_SENDFILE=EINVAL"},
     {"copy_file_range EXDEV", "sendfile EINVAL"},
     {"copy_file_range EXDEV", "sendfile EINVAL"}},
    // Each call moves 64 KiB, so the refusals come in the middle of an
    // entry: sendfile and then the copy through memory go on from there.
    {"KernelCopiesFailingPartWayLeaveTheRestToTheNextWay",
     {"SORVEL_SHIM_COPY_CAP=65536", "SORVEL_SHIM_REFUSE_COPY_FILE_RANGE=EOPNOTSUPP+5",
      "SORVEL_SHIM_REFUSE_SENDFILE=EIO+5"},
     {"copy_file_range EOPNOTSUPP", "sendfile EIO"},
     {"copy_file_range EOPNOTSUPP", "sendfile EIO"}},
    {"CopyThroughMemoryContinuesShortReads",
     {"SORVEL_SHIM_REFUSE_COPY_FILE_RANGE=EINVAL", "SORVEL_SHIM_REFUSE_SENDFILE=ENOSYS",
      "SORVEL_SHIM_READ_CAP=4099"},
     {"copy_file_range EINVAL", "sendfile ENOSYS"},
     {"copy_file_range EINVAL", "sendfile ENOSYS"}},
    // Whole reads of files and pipes, the window and the directory.
    {"ReadsOfSevenBytesAreContinued", {"SORVEL_SHIM_READ_CAP=7"}, {}, {}},
    // filpac stages the large entries of its archives as sorvel does.
    {"NoWorkerThreadWritesEveryEntryInTheListing",
     {"SORVEL_SHIM_THREADS=0"},
     {"pthread_create EAGAIN"},
     {"pthread_create EAGAIN"},
     true},
    {"OneWorkerThreadStagesAlone",
     {"SORVEL_SHIM_THREADS=1"},
     {"pthread_create EAGAIN"},
     {"pthread_create EAGAIN"},
     true},
    // sorvel then writes a staged entry the ordinary way; filpac links the
    // descriptor itself.
    {"NamingWithoutProc",
     {"SORVEL_SHIM_NO_PROC=1"},
     {"linkat ENOENT"},
     {"linkat ENOENT"},
     true,
     true},
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.label;
}

class FaultCaseTest : public FallbackTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCaseTest, LeavesWhatTheOrdinaryRunLeaves) {
  const FaultCase& fault = GetParam();
  if (fault.needsStaging && std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one processor: sorvel stages nothing, so it never meets this fault";
  }
  if (fault.needsDescriptorLink && !canLinkADescriptor(work_.path())) {
    GTEST_SKIP() << "this process may not link a descriptor (AT_EMPTY_PATH needs "
                    "CAP_DAC_READ_SEARCH on this kernel), so neither may filpac without /proc";
  }
  TempDir ordinaryBase(work_.path());
  const Outcome ordinary = runAll(ordinaryBase.path(), {}, {});
  // The ordinary runs themselves, against the archives' entries.
  const Archive big = bigArchive();
  const Archive small = smallArchive();
  for (std::size_t i = 0; i < ordinary.runs.size(); ++i) {
    EXPECT_EQ(ordinary.runs[i].err, "") << "run " << i;
    EXPECT_EQ(ordinary.runs[i].status, 0) << "run " << i;
  }
  Files both = small.files();
  both.merge(big.files());
  EXPECT_TRUE(ordinary.files.at("/sorvel") == both);
  for (const char* dir : {"/sorvel-pipe", "/filpac/big", "/filpac/pipe"}) {
    EXPECT_TRUE(ordinary.files.at(dir) == big.files()) << dir;
  }
  EXPECT_TRUE(ordinary.files.at("/filpac/small") == small.files());
  EXPECT_TRUE(ordinary.runs.back().out == big.concatenated());

  TempDir faultyBase(work_.path());
  const std::string sorvelReport = inputs_.file("sorvel.report");
  const std::string filpacReport = inputs_.file("filpac.report");
  const Outcome faulty = runAll(faultyBase.path(), withShim(fault.faults, sorvelReport),
                                withShim(fault.faults, filpacReport));
  ASSERT_EQ(faulty.runs.size(), ordinary.runs.size());
  for (std::size_t i = 0; i < ordinary.runs.size(); ++i) {
    EXPECT_TRUE(faulty.runs[i].out == ordinary.runs[i].out) << "run " << i;
    EXPECT_EQ(faulty.runs[i].err, ordinary.runs[i].err) << "run " << i;
    EXPECT_EQ(faulty.runs[i].status, ordinary.runs[i].status) << "run " << i;
  }
  for (const auto& [dir, files] : ordinary.files) {
    EXPECT_TRUE(faulty.files.at(dir) == files) << dir;
  }
  EXPECT_EQ(reportLines(sorvelReport), fault.sorvelFaults);
  EXPECT_EQ(reportLines(filpacReport), fault.filpacFaults);
}

INSTANTIATE_TEST_SUITE_P(Refused, FaultCaseTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

// ---- A failed close of an unnamed file ---------------------------------------
// Unnamed files have no path to pick them by: the fault library fails the
// Nth close of one.

TEST_F(FallbackTest, FailedCloseOfAStagedFileIsReported) {
  if (std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one processor: sorvel stages nothing, and names each file as it makes it";
  }
  // The three large entries are staged; BIG1's file is the first closed
  // once named, BIG2's the second: its close fails, which ends the archive
  // where a sequential run's failed close ends it. BIG3 is never named.
  const std::string a = input("CLOSE.PAC", Archive()
                                               .add("BIG1", patterned((1 << 20) + 1, 1))
                                               .add("BIG2", patterned((1 << 20) + 2, 2))
                                               .add("BIG3", patterned((1 << 20) + 3, 3))
                                               .add("TAIL", "tail")
                                               .bytes());
  const std::string next = input("NEXT.PAC", Archive().add("N", "n").bytes());
  const std::string report = inputs_.file("report");
  expectRun(run(SORVEL_BINARY, {a, next}, work_.path(),
                withShim({"SORVEL_SHIM_FAIL_CLOSE_UNNAMED=2"}, report)),
            test::kTableTop + row(0x90, (1 << 20) + 1, "BIG1") +
                row(0x100091, (1 << 20) + 2, "BIG2") + "catch unable to write to stream\n" +
                test::kTableTop + row(0x30, 1, "N") + test::kBorderLine,
            "", 1);
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"BIG1", "BIG2", "N"}));
  EXPECT_TRUE(test::readFile(work_.file("BIG1")) == patterned((1 << 20) + 1, 1));
  EXPECT_TRUE(test::readFile(work_.file("BIG2")) == patterned((1 << 20) + 2, 2));
  EXPECT_EQ(reportLines(report), Lines{"close EIO"});
}

TEST_F(FallbackTest, FailedCloseOfAnUnnamedTemporaryIsReported) {
  // A new file is created under its name: the close of B fails, and its
  // data may not be stored, so B does not keep its name. A replacement goes
  // to an unnamed temporary, closed before it replaces the old file, which
  // stays when the second such close fails. The run goes on with the third
  // entry.
  const std::string a =
      input("ABC.PAC", Archive().add("A", "a").add("B", "bb").add("C", "ccc").bytes());
  for (const bool overwrite : {false, true}) {
    const std::string report = inputs_.file(overwrite ? "report-overwrite" : "report");
    std::vector<std::string> args = {"extract", "-C", "out", a};
    Files expected = {{"A", "a"}, {"C", "ccc"}};
    if (overwrite) {
      args.insert(args.begin() + 1, "--overwrite");
      test::writeFile(work_.file("out/A"), "old a");
      test::writeFile(work_.file("out/B"), "old b");
      expected["B"] = "old b";
    }
    expectRun(
        run(FILPAC_BINARY, args, work_.path(),
            withShim({overwrite ? "SORVEL_SHIM_FAIL_CLOSE_UNNAMED=2" : "SORVEL_SHIM_FAIL_CLOSE=B"},
                     report)),
        "", "filpac: B: cannot write: Input/output error\n", 1);
    // (A close failed by name is not reported: the message shows it.)
    EXPECT_EQ(reportLines(report), overwrite ? Lines{"close EIO"} : Lines{});
    EXPECT_EQ(filesIn(work_.file("out")), expected);
  }
}

TEST_F(FallbackTest, FailedCloseOfTheArchivesTemporaryPublishesNothing) {
  // filpac create writes the archive to an unnamed temporary; when its
  // close fails, the archive may not be stored: no archive takes the name,
  // and one it would have replaced (-f) stays.
  const std::string dir = work_.file("made");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  test::writeFile(dir + "/A", "a");
  for (const bool force : {false, true}) {
    const std::string report = inputs_.file(force ? "create-report-force" : "create-report");
    std::vector<std::string> args = {"create", "OUT.PAC", "A"};
    Files expected = {{"A", "a"}};
    if (force) {
      args.insert(args.begin() + 1, "-f");
      test::writeFile(dir + "/OUT.PAC", "old archive");
      expected["OUT.PAC"] = "old archive";
    }
    expectRun(run(FILPAC_BINARY, args, dir, withShim({"SORVEL_SHIM_FAIL_CLOSE_UNNAMED=1"}, report)),
              "", "filpac: OUT.PAC: cannot write: Input/output error\n", 1);
    EXPECT_EQ(reportLines(report), Lines{"close EIO"});
    EXPECT_EQ(filesIn(dir), expected);
  }
}

#endif

} // namespace
} // namespace sorvel
