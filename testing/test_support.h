// Helpers shared by the tests: scratch directories, files, captured output
// and runs of the sorvel executable.
#pragma once

#include "archive/archive_image.h"
#include "archive/archive_layout.h"
#include "common/output_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace sorvel::test {

#ifdef _WIN32
// Windows has no resource limits of this kind; a run that sets one fails
// (the tests that need one skip there).
using rlim_t = unsigned long long;
#endif

// A fresh empty directory, removed with everything in it at the end. It is
// made in `base`, or in $TMPDIR (else /tmp) when `base` is empty.
class TempDir {
public:
  explicit TempDir(const std::string& base = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> list() const;

private:
  std::string path_;
};

// The table's fixed lines as a listing prints them: the border, and the
// border, header and border that open every table.
inline const std::string kBorderLine = "+----------+-------+---------------+\n";
inline const std::string kTableTop =
    kBorderLine + "| Offset   | Size  | Name          |\n" + kBorderLine;

// /dev/shm where it is a directory that may be written (a memory file
// system, for tests that write many or large files), else empty: the
// default place of a TempDir.
std::string memoryScratchBase();

// Makes `path` the working directory for the life of the object.
class ScopedWorkingDirectory {
public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
#ifdef _WIN32
  std::wstring previous_;
#else
  int previous_;
#endif
};

// An entry whose 13 name bytes are `name` padded with NULs.
DirectoryEntry entryOf(std::string_view name, std::uint32_t size, std::uint32_t offset);

// An image holding a copy of `bytes`, for tests that have an archive in hand
// rather than in a file.
ArchiveImage imageOf(std::string_view bytes);

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
// Everything in the file behind `fd`, from its start.
std::string readDescriptor(int fd);
// How a test opens a file to hand its descriptor to the code under test:
// for reading; for writing (kCreate: created or emptied, kAppend: at its
// end); for reading and writing, created or emptied; or a directory.
enum class OpenFor { kRead, kWrite, kCreate, kAppend, kReadWrite, kDirectory, kReadSharingReads };
// A descriptor on `path` opened as `mode` (closed with ::close), or -1 with
// errno set. On Windows others may then do anything with the file, except
// with kReadSharingReads: it reads and lets others only read, so that no
// one may write, rename or remove the file meanwhile (on Linux it is
// kRead).
int openForTest(const std::string& path, OpenFor mode);
// A pipe, read end first, neither end inherited by a child: 0, or -1 with
// errno set.
int makePipe(int ends[2]);
// Writes all of `bytes` to `fd` (throws std::runtime_error on failure).
void writeDescriptor(int fd, std::string_view bytes);
// Whether a program this one starts inherits `fd` (no close-on-exec flag;
// on Windows, an inheritable handle).
bool inheritedByChildren(int fd);
// Makes a FIFO at `path`: 0, or the error (ENOSYS on Windows, which has
// none).
int makeFifo(const std::string& path);
// SIGPIPE ignored for the life of the object, as a server ignores it, so
// that a write to a pipe without reader fails rather than ending the
// program (Windows has no such signal: the write fails there anyway).
class BrokenPipeIgnored {
public:
  BrokenPipeIgnored();
  ~BrokenPipeIgnored();
  BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
  BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

private:
#ifndef _WIN32
  struct sigaction previous_ {};
#endif
};
// Names of the entries of a directory, sorted.
std::vector<std::string> listDirectory(const std::string& path);

// An OutputStream on an in-memory file, whose text can be read back.
class CapturedOutput {
public:
  explicit CapturedOutput(OutputStream::Buffering buffering = OutputStream::Buffering::kFull,
                          bool terminal = false);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  OutputStream& stream() { return *stream_; }
  int fd() const { return fd_; }
  // Everything that reached the file so far (the stream is flushed first).
  std::string text();
  // Everything that reached the file, without flushing the stream.
  std::string written() const;

private:
  int fd_;
  std::unique_ptr<OutputStream> stream_;
};

// kTerminal: standard output is the slave of a pseudo-terminal in raw mode
// (no CR added to LF), and `out` is everything read from its master.
// kFile: standard output is the file at RunOptions::stdoutPath, created or
// emptied; `out` stays empty.
enum class StdoutMode { kCapture, kDevFull, kClosed, kBrokenPipe, kTerminal, kFile };

struct RunOptions {
  std::vector<std::string> args; // the paths; the program name is added
  std::string cwd;               // empty: the current directory
  StdoutMode stdoutMode = StdoutMode::kCapture;
  std::string stdoutPath; // for StdoutMode::kFile
  // When set, standard error is this file (created or emptied) and `err`
  // stays empty.
  std::string stderrPath;
  // With kTerminal: standard error on the same terminal, its text in `out`
  // in the order written.
  bool stderrOnTerminal = false;
  // When not 0, the program is ended by SIGALRM after this many seconds
  // (status 128 + 14), so that a run that would hang fails instead.
  unsigned watchdogSeconds = 0;
  std::optional<rlim_t> addressSpace; // RLIMIT_AS
  std::optional<rlim_t> openFiles;    // RLIMIT_NOFILE
  // RLIMIT_FSIZE, with SIGXFSZ ignored (an ignored signal stays ignored
  // across exec): a write that crosses the limit comes back short, and the
  // next one fails with EFBIG.
  std::optional<rlim_t> fileSize;
  // NAME=value entries set in the program's environment, replacing any
  // inherited entry of the same name.
  std::vector<std::string> environment;
  // Standard input: these bytes, as a regular file or through a pipe; with
  // neither, the test's own standard input.
  std::optional<std::string> stdinBytes;
  bool stdinPipe = false;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
  int signal = 0;  // the signal that ended the program, or 0 when it exited
};

// How to run a command in a mount namespace of its own: `prefix` is
// "unshare -m" as root or "unshare -rm" inside a user namespace, or empty
// where neither can be made, and then `refusals` gives what unshare said
// about each. Probed once.
struct MountNamespace {
  std::string prefix;
  std::string refusals;
};
const MountNamespace& mountNamespace();

// Why a run with `options` cannot be made on this platform (Windows has no
// pseudo-terminal, /dev/full, closed descriptor at start, broken pipe or
// resource limits for a child), or empty when it can.
std::string unavailableOnThisPlatform(const RunOptions& options);

// Whether this is the Windows build, for a test that needs what only Linux
// has and skips elsewhere with its reason.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// Whether this Windows program runs under Wine (whose every file operation
// is a round trip to its server: a test that creates tens of thousands of
// files takes minutes there). Always false on Linux.
bool underWine();

// Runs the executable at `binary` and collects what it wrote. On Windows a
// relative `binary` is looked up beside the test program, and the run
// fails (std::runtime_error) for what unavailableOnThisPlatform names.
RunResult runProgram(const std::string& binary, const RunOptions& options);

} // namespace sorvel::test
