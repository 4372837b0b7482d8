// Fuzz target of filpac create: the fuzzer's bytes describe a set of files
// (names of raw bytes, sizes around the steps where record byte 12 changes,
// names used twice), which are written into a scratch directory and packed
// with `filpac create`, run in-process. The round trip is checked against
// the model in testing/file_set.h:
//   - a set the rules refuse gives status 1, a refusal for each refused
//     FILE, and no archive and no temporary file;
//   - any other set gives an archive of exactly the expected size from which
//     sorvel (in an empty directory) and `filpac extract` recreate exactly
//     the names and bytes of the non-empty files (filpac extract: of every
//     file, the empty ones as empty files), and in which `filpac
//     check` finds no error.
// Built with libFuzzer it is the fuzzer; built without, its main() replays
// the files and directories given on the command line.
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "filpac/check_command.h"
#include "filpac/name_quoting.h"
#include "fuzz/filpac_checks.h"
#include "fuzz/replay.h"
#include "testing/file_set.h"
#include "testing/test_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using filpac::fuzz::expect;
using sorvel::test::listDirectory;
using sorvel::test::readFile;
using sorvel::test::SetFile;

// Reads the input a byte at a time; past its end, zeros.
class Bytes {
public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  bool done() const { return at_ >= size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Per file: a byte of flags (the name's length 1 to 16, a name used again,
// which of two directories, which size step), the name's bytes ('/' and NUL, which no
// file name holds, become '_' and '0'), and two bytes of size.
std::vector<SetFile> fileSet(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  std::vector<SetFile> files;
  const std::size_t count = bytes.next() % 8 + 1;
  for (std::size_t i = 0; i < count && !bytes.done(); ++i) {
    const std::uint8_t flags = bytes.next();
    SetFile file;
    std::string name;
    if ((flags & 0x10) != 0 && !files.empty()) {
      const SetFile& earlier = files[bytes.next() % files.size()];
      name = std::string(sorvel::test::lastComponent(earlier.path));
    } else {
      const std::size_t length = (flags & 15u) + 1;
      for (std::size_t k = 0; k < length; ++k) {
        const auto byte = static_cast<char>(bytes.next());
        name += byte == '/' ? '_' : byte == '\0' ? '0' : byte;
      }
      if (name == "." || name == "..") {
        name += "_";
      }
    }
    // Every FILE lies in a directory of the harness, so that no name from
    // the input can stand where a directory has to be.
    file.path = ((flags & 0x20) != 0 ? "d" + std::to_string(i) : std::string("t")) + "/" + name;
    const std::uint32_t low = bytes.next() | std::uint32_t{bytes.next()} << 8;
    const auto around = [low](std::uint64_t step) {
      return step + low < 0x8000 ? 0 : step + low - 0x8000;
    };
    switch (flags >> 6) {
    case 0:
      file.size = low % 4096;
      break;
    case 1:
      file.size = around(1 << 16);
      break;
    case 2:
      file.size = around(1 << 23);
      break;
    default:
      // A size whose bits 16-23 are the name's last byte, or near 16 MiB.
      file.size = name.size() == 13
                      ? (std::uint64_t{static_cast<unsigned char>(name.back())} << 16) + low
                      : around(1 << 24);
      break;
    }
    file.seed = i;
    for (const SetFile& earlier : files) {
      if (earlier.path == file.path) {
        file.size = earlier.size;
        file.seed = earlier.seed;
      }
    }
    files.push_back(file);
  }
  return files;
}

// The scratch layout, made once per process: the files, the archive, and an
// empty directory for each reader.
struct Scratch {
  sorvel::test::TempDir dir{sorvel::test::memoryScratchBase()};
  std::string base = dir.path();
  std::string files = dir.file("files");
  std::string archive = dir.file("out.pac");
  std::string bySorvel = dir.file("sorvel");
  std::string byExtract = dir.file("extract");

  void clear() const {
    for (const std::string& name : listDirectory(base)) {
      std::filesystem::remove_all(base + "/" + name);
    }
    for (const std::string& path : {files, bySorvel, byExtract}) {
      expect(::mkdir(path.c_str(), 0700) == 0, "mkdir", path);
    }
  }
};

// `keepsEmpty`: the reader writes empty files too (filpac extract; sorvel
// writes none).
void expectRecreated(const std::string& dir, const std::vector<SetFile>& set, const Scratch& s,
                     const char* reader, bool keepsEmpty) {
  const auto expected = sorvel::test::expectedExtraction(set, keepsEmpty);
  std::vector<std::string> names;
  for (const auto& [name, path] : expected) {
    names.push_back(name);
  }
  expect(listDirectory(dir) == names, reader, "not the expected files");
  for (const auto& [name, path] : expected) {
    expect(readFile(dir + "/" + name) == readFile(s.files + "/" + path), reader,
           "bytes differ: " + filpac::quoteName(name));
  }
}

void checkRefused(const sorvel::test::Verdict& verdict, const filpac::fuzz::Outcome& created,
                  const Scratch& s) {
  expect(created.status == 1 && !created.failed, "a refused set gives status 1", created.err);
  expect(listDirectory(s.base) == std::vector<std::string>{"extract", "files", "sorvel"},
         "nothing written for a refused set");
  for (const std::string& path : verdict.refusedFiles) {
    const std::string subject = "filpac: " + filpac::quoteName(path) + ": ";
    expect(sorvel::test::hasLineStarting(created.err, subject), "every refused FILE is reported",
           created.err);
  }
  if (verdict.archiveRefused) {
    expect(created.err.find("filpac: " + s.archive + ": ") != std::string::npos,
           "the archive's refusal is reported", created.err);
  }
}

void checkAccepted(const std::vector<SetFile>& set, const filpac::fuzz::Outcome& created,
                   const Scratch& s) {
  expect(created.status == 0 && created.err.empty(), "an accepted set is written", created.err);
  const std::string archive = readFile(s.archive);
  expect(archive.size() == sorvel::test::archiveSize(set),
         "the archive has header, directory and data, nothing else");

  {
    sorvel::test::ScopedWorkingDirectory inside(s.bySorvel);
    sorvel::test::CapturedOutput out;
    sorvel::test::CapturedOutput err;
    const std::string_view args[] = {"sorvel", s.archive};
    const int status = sorvel::runCommand(args, out.stream(), err.fd());
    const std::string listing = out.text();
    expect(status == 0 && !sorvel::test::hasCatchLine(listing), "sorvel reads it all", listing);
  }
  expectRecreated(s.bySorvel, set, s, "sorvel", false);

  const filpac::fuzz::Outcome extracted =
      filpac::fuzz::runFilpac({"filpac", "extract", "-C", s.byExtract, s.archive});
  expect(extracted.status == 0 && extracted.err.empty(), "filpac extract reads it all",
         extracted.err);
  expectRecreated(s.byExtract, set, s, "filpac extract", true);

  for (const filpac::Finding& finding : filpac::checkArchive(sorvel::asBytes(archive))) {
    expect(finding.severity != filpac::Finding::Severity::kError, "check finds no error",
           finding.message);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::vector<SetFile> set = fileSet(data, size);
  if (set.empty()) {
    return 0;
  }
  scratch.clear();
  sorvel::test::writeFileSet(scratch.files, set);
  std::vector<std::string> args = {"filpac", "create", "-C", scratch.files, "--", scratch.archive};
  for (const SetFile& file : set) {
    args.push_back(file.path);
  }
  const filpac::fuzz::Outcome created = filpac::fuzz::runFilpac(args);
  const sorvel::test::Verdict verdict = sorvel::test::judge(set);
  if (verdict.refused()) {
    checkRefused(verdict, created, scratch);
  } else {
    checkAccepted(set, created, scratch);
  }
  return 0;
}

#ifndef SORVEL_LIBFUZZER
int main(int argc, char** argv) {
  return sorvel::fuzz::replayInputs(argc, argv);
}
#endif
