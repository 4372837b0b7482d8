/*
 * Gives the tests their files, descriptors, captured streams and child processes, over POSIX calls
 * on Linux and std::filesystem on either platform. Failed system calls in the set-up mostly become
 * a std::runtime_error carrying errno's text, while the small openers hand the error back to the
 * test. The largest part forks and executes a program with its standard streams redirected, then
 * gathers its output and how it ended. Output is captured in anonymous memory files, which take
 * any amount of text without a reader at work and are read back from the start afterwards.
 */
#include "testing/test_support.h"

#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

// The Windows side of what follows under _WIN32 is test_support_windows.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace sorvel::test {
#ifndef _WIN32
namespace {

// Reads errno for the message, so it has to be called straight after the failed call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The name is a mere label and need not be unique, so two runs can both have a "stdout".
// Close-on-exec keeps the file out of an executed program unless it is put in place with dup2.
int memoryFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    fail("memfd_create");
  }
  return fd;
}

// The NULL-terminated array of pointers to `strings` that exec takes.
std::vector<char*> execArray(std::vector<std::string>& strings) {
  // The pointers lead into the strings' own buffers: `strings` must outlive the array and stay
  // unchanged while it is in use.
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string parent = !base.empty()                          ? base
                             : tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir)
                                                                    : std::string("/tmp");
  std::string pattern = parent + "/sorvel-test-XXXXXX";
  // mkdtemp replaces the six X's in the buffer itself, so the directory's real name is known once
  // it has returned.
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = pattern;
}

std::string memoryScratchBase() {
  struct stat status {};
  return ::stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) &&
                 ::access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : std::string();
}
#endif

namespace {

// The UTF-8 path `text` as a path: on Windows a narrow string would be
// read in the legacy code page, which cannot name every file.
std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path's UTF-8 form.
std::string utf8Of(const std::filesystem::path& path) {
  // In C++20 u8string() yields char8_t elements, which do not convert to a std::string, hence the
  // copy byte by byte.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; what could
  // not be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(pathOf(path_), ignored);
}

std::vector<std::string> TempDir::list() const {
  return listDirectory(path_);
}

void writeDescriptor(int fd, std::string_view bytes) {
  // writeAll hands back the error number as its result, so the message is made from that and not
  // from errno.
  if (const int failed = writeAll(fd, bytes.data(), bytes.size()); failed != 0) {
    throw std::runtime_error("write: " + std::string(std::strerror(failed)));
  }
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  // The iterator leaves out "." and ".." and gives the rest in no set order, hence the sort. A
  // directory that cannot be opened throws std::filesystem::filesystem_error.
  for (const auto& entry : std::filesystem::directory_iterator(pathOf(path))) {
    names.push_back(utf8Of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
int openForTest(const std::string& path, OpenFor mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case OpenFor::kRead:
  case OpenFor::kReadSharingReads:
    flags |= O_RDONLY;
    break;
  // Neither creates nor empties: a missing file gives -1 with ENOENT, and existing bytes stay
  // until they are overwritten.
  case OpenFor::kWrite:
    flags |= O_WRONLY;
    break;
  case OpenFor::kCreate:
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    break;
  case OpenFor::kAppend:
    flags |= O_WRONLY | O_APPEND;
    break;
  case OpenFor::kReadWrite:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case OpenFor::kDirectory:
    flags |= O_RDONLY | O_DIRECTORY;
    break;
  }
  return ::open(path.c_str(), flags, 0644);
}

int makePipe(int ends[2]) {
  return ::pipe2(ends, O_CLOEXEC);
}

bool inheritedByChildren(int fd) {
  // For a descriptor that is not open, fcntl gives -1, whose bits include FD_CLOEXEC, so the
  // answer is false.
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
}

int makeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0644) == 0 ? 0 : errno;
}

// The disposition belongs to the whole process, not to a thread. Objects whose lives overlap must
// end in reverse order, since each one puts back what it found.
BrokenPipeIgnored::BrokenPipeIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGPIPE, &ignore, &previous_) != 0) {
    fail("sigaction");
  }
}

BrokenPipeIgnored::~BrokenPipeIgnored() {
  ::sigaction(SIGPIPE, &previous_, nullptr);
}

std::string readDescriptor(int fd) {
  std::string text;
  char buffer[65536];
  // The offset is shared with every duplicate of the descriptor, a child's included, and stands
  // after the last write. Without the seek the first read would find the end at once. Reading to
  // the end leaves the offset there again, so later writes through the same descriptor append.
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    fail("lseek");
  }
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      fail("read");
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || ::chdir(path.c_str()) != 0) {
    fail("chdir " + path);
  }
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  // Going back through the open descriptor works even if the old directory has been renamed
  // meanwhile, which a saved path would not survive.
  if (::fchdir(previous_) != 0) {
    std::abort(); // every later test would run in the wrong place
  }
  ::close(previous_);
}
#endif

DirectoryEntry entryOf(std::string_view name, std::uint32_t size, std::uint32_t offset) {
  DirectoryEntry entry;
  std::copy(name.begin(), name.end(), entry.name.begin());
  entry.size = size;
  entry.offset = offset;
  return entry;
}

ArchiveImage imageOf(std::string_view bytes) {
  // The size is kept in 32 bits: 4294967295 bytes still pass, while 4294967296 would be narrowed
  // to 0 below.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("an archive image holds less than 4 GiB");
  }
  MemoryBlock block = MemoryBlock::allocate(bytes.size());
  // An empty view may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (!bytes.empty()) {
    std::memcpy(block.data(), bytes.data(), bytes.size());
  }
  return ArchiveImage(std::move(block), static_cast<std::uint32_t>(bytes.size()));
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(pathOf(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream file(pathOf(path), std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  // For an empty file this inserts nothing and sets failbit on `text`; str() still returns the
  // empty string, so an empty file is no error.
  text << file.rdbuf();
  return text.str();
}

std::string unavailableOnThisPlatform(const RunOptions& options) {
#ifdef _WIN32
  switch (options.stdoutMode) {
  case StdoutMode::kDevFull:
    return "Windows has no /dev/full";
  case StdoutMode::kClosed:
    return "a Windows process cannot start with its standard output closed";
  case StdoutMode::kBrokenPipe:
    return "Windows has no broken pipe to start a process on";
  case StdoutMode::kTerminal:
    return "Windows has no pseudo-terminals";
  case StdoutMode::kCapture:
  case StdoutMode::kFile:
    break;
  }
  if (options.addressSpace || options.openFiles || options.fileSize) {
    return "Windows has no resource limits for a child process";
  }
  for (const std::string& entry : options.environment) {
    if (entry.starts_with("LD_PRELOAD=")) {
      return "Windows cannot preload the fault library (LD_PRELOAD) into a program";
    }
  }
#else
  (void)options;
#endif
  return {};
}

#ifndef _WIN32
bool underWine() {
  return false;
}

// fd_ is declared before stream_ and so is initialised first, which the stream's construction
// relies on.
CapturedOutput::CapturedOutput(OutputStream::Buffering buffering, bool terminal)
    : fd_(memoryFile("captured-output")),
      stream_(std::make_unique<OutputStream>(fd_, buffering, terminal)) {}

CapturedOutput::~CapturedOutput() {
  ::close(fd_);
}

std::string CapturedOutput::text() {
  stream_->flush();
  return readDescriptor(fd_);
}

std::string CapturedOutput::written() const {
  return readDescriptor(fd_);
}

const MountNamespace& mountNamespace() {
  // The initialiser runs at the first call, and later calls return the same result. The probe
  // directory is gone by the time it returns.
  static const MountNamespace probed = [] {
    TempDir probe;
    MountNamespace result;
    for (const char* candidate : {"unshare -m", "unshare -rm"}) {
      const std::string err = probe.file("stderr");
      if (::system((std::string(candidate) + " true 2>'" + err + "'").c_str()) == 0) {
        result.prefix = candidate;
        // A success drops what an earlier candidate said: if "unshare -m" is refused but "unshare
        // -rm" works, `refusals` ends empty. If both fail it reads "unshare -m: ...; unshare -rm:
        // ...".
        result.refusals.clear();
        break;
      }
      std::string said = readFile(err);
      while (!said.empty() && said.back() == '\n') {
        said.pop_back();
      }
      result.refusals += std::string(result.refusals.empty() ? "" : "; ") + candidate + ": " + said;
    }
    return result;
  }();
  return probed;
}

RunResult runProgram(const std::string& binary, const RunOptions& options) {
  const int outFd = memoryFile("stdout");
  const int errFd = memoryFile("stderr");
  // Both arrays are built before the fork, because allocating memory is not allowed in the child
  // of a process that may have several threads.
  std::vector<std::string> args;
  args.push_back(binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  const std::vector<char*> argv = execArray(args);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    const bool replaced =
        std::any_of(options.environment.begin(), options.environment.end(),
                    [&inherited](const std::string& set) {
                      const std::size_t name = set.find('=');
                      // Whole names are compared: a set "TMPDIR=/x" drops an inherited
                      // "TMPDIR=/tmp" but keeps "TMPDIR2=/y".
                      return inherited.substr(0, inherited.find('=')) == set.substr(0, name);
                    });
    if (!replaced) {
      environment.emplace_back(inherited);
    }
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  const std::vector<char*> envp = execArray(environment);

  // For kBrokenPipe: a pipe whose reading end is closed before the child
  // starts, so every write to it fails with EPIPE.
  int pipeFds[2] = {-1, -1};
  if (options.stdoutMode == StdoutMode::kBrokenPipe) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      fail("pipe2");
    }
    ::close(pipeFds[0]);
  }
  // For kTerminal: a pseudo-terminal in raw mode, so that what arrives at
  // the master is exactly the bytes written.
  int master = -1;
  int slave = -1;
  if (options.stdoutMode == StdoutMode::kTerminal) {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
      fail("openpty");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  }

  // Standard input as a file holding the bytes, or as a pipe that the
  // parent fills while the child runs.
  int inFd = -1;
  int inPipe[2] = {-1, -1};
  // stdinPipe counts only together with stdinBytes. Close-on-exec matters for the pipe's writing
  // end: a program that inherited it would keep its own input open and never read to the end.
  if (options.stdinBytes && options.stdinPipe) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
      fail("pipe2");
    }
    inFd = inPipe[0];
  } else if (options.stdinBytes) {
    inFd = memoryFile("stdin");
    // The child shares this offset, so without the seek back to 0 it would find its input already
    // at the end.
    if (::write(inFd, options.stdinBytes->data(), options.stdinBytes->size()) !=
            static_cast<ssize_t>(options.stdinBytes->size()) ||
        ::lseek(inFd, 0, SEEK_SET) != 0) {
      fail("write stdin");
    }
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  // The child reports its own failures by status: 126 when a directory or output file cannot be
  // used, 127 when execve fails. The chdir comes first, so a relative `binary`, stdoutPath or
  // stderrPath is resolved in options.cwd.
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(126);
    }
    // The copies dup2 makes do not carry close-on-exec, so they survive execve while the flagged
    // originals close.
    switch (options.stdoutMode) {
    case StdoutMode::kCapture:
      ::dup2(outFd, STDOUT_FILENO);
      break;
    case StdoutMode::kDevFull: {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, STDOUT_FILENO);
      break;
    }
    case StdoutMode::kClosed:
      ::close(STDOUT_FILENO);
      break;
    case StdoutMode::kBrokenPipe:
      ::dup2(pipeFds[1], STDOUT_FILENO);
      break;
    case StdoutMode::kTerminal:
      ::dup2(slave, STDOUT_FILENO);
      if (options.stderrOnTerminal) {
        ::dup2(slave, STDERR_FILENO);
      }
      ::close(slave);
      break;
    case StdoutMode::kFile: {
      const int file = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) {
        ::_exit(126);
      }
      ::dup2(file, STDOUT_FILENO);
      ::close(file);
      break;
    }
    }
    if (options.stderrOnTerminal && options.stdoutMode == StdoutMode::kTerminal) {
      // Already the terminal.
    } else if (options.stderrPath.empty()) {
      ::dup2(errFd, STDERR_FILENO);
    } else {
      const int file = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) {
        ::_exit(126);
      }
      ::dup2(file, STDERR_FILENO);
      ::close(file);
    }
    if (inFd >= 0) {
      ::dup2(inFd, STDIN_FILENO);
    }
    // The limits come after the opens and dup2 calls above, so that these do not run into them.
    // Soft and hard limit are set alike, which keeps an unprivileged program from raising them
    // again.
    if (options.addressSpace) {
      const rlimit limit{*options.addressSpace, *options.addressSpace};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.openFiles) {
      const rlimit limit{*options.openFiles, *options.openFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.fileSize) {
      const rlimit limit{*options.fileSize, *options.fileSize};
      ::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.watchdogSeconds != 0) {
      ::alarm(options.watchdogSeconds); // kept across execve
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pipeFds[1] >= 0) {
    ::close(pipeFds[1]);
  }
  // The parent must give up its reading end, or a write to a full pipe would block for ever once
  // the child is gone, instead of failing with EPIPE.
  if (inFd >= 0) {
    ::close(inFd);
  }
  if (inPipe[1] >= 0) {
    // The child may stop reading early; its end closing must not kill us.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    (void)writeAll(inPipe[1], options.stdinBytes->data(), options.stdinBytes->size());
    ::close(inPipe[1]);
    ::signal(SIGPIPE, previous);
  }
  // The terminal is read while the program runs, as its buffer is small;
  // once the last holder of the slave is gone, reads fail with EIO.
  std::string terminalText;
  // The parent's own slave is closed first, as otherwise the master would never report that the
  // last holder is gone. Waiting for the child before reading could hang both, with the child
  // blocked on a full terminal buffer.
  if (master >= 0) {
    ::close(slave);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        terminalText.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(master);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  RunResult result;
  // `master` is closed by now, but its number still tells that this was a terminal run. In the
  // other modes that redirect elsewhere, the memory file is simply empty.
  result.out = master >= 0 ? terminalText : readDescriptor(outFd);
  result.err = readDescriptor(errFd);
  ::close(outFd);
  ::close(errFd);
  // A program killed by SIGKILL (9) gives status 137 and signal 9; one that itself exits with 137
  // gives the same status but signal 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

#endif

} // namespace sorvel::test
