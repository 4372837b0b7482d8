// Fuzz target: one input is one archive file, run through the driver with
// listing and extraction inside a scratch working directory. Beyond "no
// crash", every input is checked against a model of the format written
// independently of the listing code:
//   - standard output is exactly what the model predicts (table lines, rows
//     and the "catch " line of the failure, if any), with the model's own
//     UTF-8 check, so that a fault in the product's check shows;
//   - the scratch directory holds exactly the files the model predicts, each
//     with exactly the bytes of its entry's range, and the archive itself
//     unless an entry of its name replaced it; nothing is created outside
//     it;
//   - no descriptor stays open after the input.
// Each input runs twice with the same model: held whole in memory, as the
// tools hold any file up to 1 MiB, and read from its file with the sizes
// that choose the window, the copy inside the kernel and the staged writers
// lowered to a few hundred bytes, as the tools read a large archive.
// Built with libFuzzer (clang) it is the fuzzer; built without, its main()
// replays files and directories given on the command line.
#include "app/command_driver.h"
#include "archive/archive_image.h"
#include "archive/entry_class.h"
#include "common/output_stream.h"
#include "fuzz/filpac_checks.h"
#include "fuzz/format_model.h"
#include "fuzz/replay.h"
#include "testing/test_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger inputs add nothing the format can express: every offset and size
// is checked against the image length, whatever that is.
constexpr std::size_t kMaxInput = 1 << 20;

// The name of the archive in the working directory.
constexpr const char* kArchiveName = "ARCHIVE";

[[noreturn]] void violated(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check(bool condition, const char* what, const std::string& detail = {}) {
  if (!condition) {
    violated(what, detail);
  }
}

using sorvel::test::listDirectory;
using sorvel::test::readDescriptor;
using sorvel::test::readFile;

int openDescriptors() {
  return static_cast<int>(listDirectory("/proc/self/fd").size());
}

// The scratch layout, made once per process: <base>/input.pac holds the
// input, <base>/work is the working directory the entries go to, and
// sorvel reads a copy of the input in it, <base>/work/ARCHIVE, which an
// entry of that name overwrites (the rest of the listing must still give
// the archive's own bytes). The process
// is in <base>/work only while an input runs, so that relative paths of the
// fuzzer itself (corpus, artifacts) keep their meaning.
struct Scratch {
  std::string base;
  std::string work;
  std::string input;
  std::string archive; // the copy sorvel reads
  int outFd = -1;
  int errFd = -1;

  Scratch() {
    // A memory file system where there is one: every input creates and
    // removes files, which a journalling disk makes the slowest part.
    const std::string memory = sorvel::test::memoryScratchBase();
    std::string pattern = (memory.empty() ? "/tmp" : memory) + "/sorvel-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    base = pattern;
    work = base + "/work";
    input = base + "/input.pac";
    archive = work + "/" + kArchiveName;
    check(::mkdir(work.c_str(), 0700) == 0, "mkdir work");
    outFd = ::memfd_create("stdout", MFD_CLOEXEC);
    errFd = ::memfd_create("stderr", MFD_CLOEXEC);
    check(outFd >= 0 && errFd >= 0, "memfd_create");
  }

  ~Scratch() {
    reset();
    if (::chdir("/") != 0) {
      // Still inside the scratch directory: removing it fails, nothing worse.
    }
    ::unlink(input.c_str());
    ::rmdir(work.c_str());
    ::rmdir(base.c_str());
  }

  void reset() {
    for (const std::string& name : listDirectory(work)) {
      check(::unlink((work + "/" + name).c_str()) == 0, "scratch file removable", name);
    }
    check(::ftruncate(outFd, 0) == 0 && ::ftruncate(errFd, 0) == 0, "capture reset");
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
  }
};

using Expected = sorvel::fuzz::UnpackerRun;

// The sizes of the streamed run: every file longer than a header is read
// by offset, with only its header and directory in memory; entries of up
// to 256 bytes go through a window of 1 KiB (which first reads 128 bytes,
// or the entry), larger ones are copied inside the kernel, and from 512
// bytes on two or more are staged by worker threads.
constexpr sorvel::test::ReadingSizes kStreamed{
    .readWholeUpTo = 16,
    .windowEntry = 256,
    .window = 1024,
    .firstWindow = 128,
    .copyBuffer = 64,
    .stagedFrom = 512,
    .stagedFromInMemory = 512,
};

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size) && ::close(fd) == 0,
        "input written", path);
}

// Runs sorvel on the archive's copy and filpac on the input with `sizes`
// in effect, and checks both against `expected`, which is the same
// whichever way the archive is read.
void runAndCheck(Scratch& scratch, const std::uint8_t* data, std::size_t size,
                 const Expected& expected, const sorvel::test::ReadingSizes& sizes,
                 const char* way) {
  sorvel::test::setReadingSizes(sizes);
  scratch.reset();
  writeInput(scratch.archive, data, size);
  const int before = openDescriptors();
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(home >= 0 && ::chdir(scratch.work.c_str()) == 0, "enter the scratch directory");

  int status;
  {
    sorvel::OutputStream out(scratch.outFd, sorvel::OutputStream::Buffering::kFull);
    const std::string_view args[] = {"sorvel", scratch.archive};
    status = sorvel::runCommand(args, out, scratch.errFd);
  }

  const std::string detail = std::string("read ") + way + "\n";
  char cwd[4096];
  check(::getcwd(cwd, sizeof cwd) != nullptr && scratch.work == cwd, "working directory kept",
        detail);
  check(::fchdir(home) == 0 && ::close(home) == 0, "leave the scratch directory", detail);
  check(openDescriptors() == before, "no descriptor left open", detail);
  check(readDescriptor(scratch.errFd).empty(), "nothing on standard error", detail);

  check(status == expected.status, "exit status as the model predicts",
        detail + "got " + std::to_string(status));
  const std::string out = readDescriptor(scratch.outFd);
  check(out == expected.out, "output as the model predicts",
        detail + "got:\n" + out + "\nexpected:\n" + expected.out);

  check(listDirectory(scratch.base) == std::vector<std::string>{"input.pac", "work"},
        "nothing created beside the scratch directory", detail);
  // The archive stays as it was unless an entry of its name replaced it.
  std::map<std::string, std::string> files = expected.files;
  files.try_emplace(kArchiveName, reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    names.push_back(name);
  }
  check(listDirectory(scratch.work) == names, "exactly the predicted files", detail);
  for (const auto& [name, bytes] : files) {
    struct stat st;
    check(::lstat((scratch.work + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode),
          "extracted entry is a regular file", detail + name);
    check(readFile(scratch.work + "/" + name) == bytes, "file holds its entry's bytes",
          detail + name);
  }
  filpac::fuzz::checkFilpac(data, size, scratch.input, expected.status != 0);
  check(openDescriptors() == before, "no descriptor left open by filpac", detail);
  sorvel::test::setReadingSizes({});
}

// The two classes by one numbering, for the comparison and its message.
int classNumber(sorvel::fuzz::ModelClass c) {
  using enum sorvel::fuzz::ModelClass;
  return c == kOk ? 0 : c == kNotUtf8 ? 1 : c == kNotPlainName ? 2 : 3;
}
int classNumber(sorvel::EntryClass c) {
  using enum sorvel::EntryClass;
  return c == kOk ? 0 : c == kNotUtf8 ? 1 : c == kNotPlainName ? 2 : 3;
}

// The format code's walk of the directory and its class of every record,
// against the model's: the same records, stopping where the model stops,
// and for each the same class, both for the archive's own length and for
// lengths just around the end of the record's data (where the range check
// turns), and one that makes offset + size pass 2^32.
void checkClasses(const std::uint8_t* data, std::size_t size) {
  const sorvel::fuzz::ModelDirectory m = sorvel::fuzz::decodeDirectory(data, size);
  if (!m.archive) {
    return;
  }
  const sorvel::ByteView archive(data, size);
  sorvel::RecordCursor records(archive, m.count);
  std::size_t walked = 0;
  while (records.next()) {
    check(walked < m.records.size(), "the cursor stops where the model does");
    const sorvel::fuzz::ModelRecord& record = m.records[walked];
    const sorvel::DirectoryEntry& entry = records.entry();
    check(records.index() == walked && record.raw.size() == entry.name.size() &&
              std::memcmp(record.raw.data(), entry.name.data(), entry.name.size()) == 0 &&
              entry.size == record.size && entry.offset == record.offset,
          "the cursor gives the model's record", std::to_string(walked));
    const std::uint64_t end = std::uint64_t{record.offset} + record.size;
    for (const std::uint64_t length :
         {std::uint64_t{size}, end - 1, end, end + 1, std::uint64_t{0xFFFFFFFF}}) {
      if (length > 0xFFFFFFFF) {
        continue;
      }
      const int expected = classNumber(sorvel::fuzz::classifyRecord(record, length));
      const int actual =
          classNumber(sorvel::classifyEntry(entry, static_cast<std::uint32_t>(length)));
      check(actual == expected, "classifyEntry agrees with the model",
            "record " + std::to_string(walked) + ", length " + std::to_string(length) + ": model " +
                std::to_string(expected) + ", product " + std::to_string(actual));
    }
    ++walked;
  }
  check(walked == m.records.size() && records.truncated() == !m.complete,
        "the cursor walks the records the model decodes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) {
    return -1; // not added to the corpus
  }
  static Scratch scratch;
  writeInput(scratch.input, data, size);
  // Each input is run twice: held whole in memory, as the tools read any
  // file up to 1 MiB, and read from its file as they read larger ones.
  const Expected expected = sorvel::fuzz::predictUnpacker(data, size);
  checkClasses(data, size);
  runAndCheck(scratch, data, size, expected, {}, "whole");
  runAndCheck(scratch, data, size, expected, kStreamed, "streamed");
  return 0;
}

#ifndef SORVEL_LIBFUZZER
int main(int argc, char** argv) {
  return sorvel::fuzz::replayInputs(argc, argv);
}
#endif
