// The Windows side of testing/test_support: scratch directories, captured
// output and runs of an executable, with the wide API. A run's standard
// output and standard error are temporary files that the child inherits,
// read back once it has ended, so that the test sees every byte it wrote
// (CR LF included).
#include "testing/test_support.h"

#include "system/windows/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": system error " + std::to_string(::GetLastError()));
}

// Closes a handle at the end of its scope.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::wstring wide(const std::string& text) {
  std::wstring result;
  if (!windows::widen(text, result)) {
    throw std::runtime_error("not UTF-8: " + text);
  }
  return result;
}

// A file that a child may inherit: created empty at `path`, or, for an
// empty path, a temporary that is removed once the last handle is closed.
Handle inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::wstring name;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (path.empty()) {
    static std::mt19937_64 random{std::random_device{}()};
    name = (fs::temp_directory_path() / ("sorvel-stream-" + std::to_string(random()))).wstring();
    flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
  } else {
    name = wide(path);
  }
  Handle file(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            CREATE_ALWAYS, flags, nullptr));
  if (!file.valid()) {
    fail("CreateFileW " + path);
  }
  return file;
}

// Everything in the file behind `handle`, from its start.
std::string readHandle(HANDLE handle) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
    fail("SetFilePointerEx");
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      fail("ReadFile");
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer, got);
  }
}

// `arg` quoted as CommandLineToArgvW reads it back: in double quotes, with
// each quote escaped and the backslashes before a quote (or before the
// closing one) doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      result.append(backslashes * 2 + 1, L'\\');
    } else {
      result.append(backslashes, L'\\');
    }
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

// The environment block of the child: the inherited one, with every entry
// named in `replacements` (NAME=value) replaced or added.
std::wstring environmentBlock(const std::vector<std::string>& replacements) {
  std::vector<std::wstring> added;
  for (const std::string& entry : replacements) {
    added.push_back(wide(entry));
  }
  const auto nameOf = [](std::wstring_view entry) {
    // An entry may start with '=' (the drives' working directories).
    return entry.substr(0, entry.find(L'=', 1));
  };
  std::wstring block;
  wchar_t* const inherited = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    bool replaced = false;
    for (const std::wstring& set : added) {
      replaced = replaced || ::_wcsicmp(std::wstring(nameOf(set)).c_str(),
                                        std::wstring(nameOf(text)).c_str()) == 0;
    }
    if (!replaced) {
      block.append(text).push_back(L'\0');
    }
  }
  ::FreeEnvironmentStringsW(inherited);
  for (const std::wstring& set : added) {
    block.append(set).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// `path` as UTF-8, and the UTF-8 `text` as a path.
std::string utf8(const fs::path& path) {
  return windows::narrow(path.wstring());
}
fs::path pathOf(const std::string& text) {
  return fs::path(wide(text));
}

// The directory of the running test program.
fs::path programDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0) {
    fail("GetModuleFileNameW");
  }
  path.resize(length);
  return fs::path(path).parent_path();
}

} // namespace

TempDir::TempDir(const std::string& base) {
  const fs::path parent = base.empty() ? fs::temp_directory_path() : pathOf(base);
  std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    const fs::path candidate = parent / ("sorvel-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      // With forward slashes, as a path is written on Linux: a message that
      // names a file in it is then the same text on both (the messages show
      // a backslash escaped).
      path_ = windows::narrow(candidate.generic_wstring());
      return;
    }
    if (error) {
      throw std::runtime_error("cannot make a directory in " + utf8(parent));
    }
  }
}

std::string memoryScratchBase() {
  return {}; // no memory file system to choose
}

int openForTest(const std::string& path, OpenFor mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  int crt = _O_RDONLY;
  switch (mode) {
  case OpenFor::kRead:
  case OpenFor::kReadSharingReads:
    break;
  case OpenFor::kWrite:
    access = GENERIC_WRITE;
    crt = _O_WRONLY;
    break;
  case OpenFor::kCreate:
    access = GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
    crt = _O_WRONLY;
    break;
  case OpenFor::kAppend:
    access = FILE_APPEND_DATA;
    crt = _O_WRONLY | _O_APPEND;
    break;
  case OpenFor::kReadWrite:
    access |= GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
    crt = _O_RDWR;
    break;
  case OpenFor::kDirectory:
    flags = FILE_FLAG_BACKUP_SEMANTICS;
    break;
  }
  // Shared as a test's own files are: the code under test may open them again.
  const DWORD sharing = mode == OpenFor::kReadSharingReads
                            ? FILE_SHARE_READ
                            : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle =
      ::CreateFileW(wide(path).c_str(), access, sharing, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crt | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
  }
  return fd;
}

int makePipe(int ends[2]) {
  return ::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT);
}

bool inheritedByChildren(int fd) {
  DWORD flags = 0;
  if (!::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags)) {
    fail("GetHandleInformation");
  }
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

int makeFifo(const std::string&) {
  return ENOSYS;
}

BrokenPipeIgnored::BrokenPipeIgnored() = default;
BrokenPipeIgnored::~BrokenPipeIgnored() = default;

std::string readDescriptor(int fd) {
  return readHandle(windows::handleOf(fd));
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : previous_(fs::current_path().wstring()) {
  fs::current_path(pathOf(path));
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code error;
  fs::current_path(previous_, error);
  if (error) {
    std::abort(); // every later test would run in the wrong place
  }
}

CapturedOutput::CapturedOutput(OutputStream::Buffering buffering, bool terminal)
    : fd_(::_open_osfhandle(reinterpret_cast<intptr_t>(inheritableFile({}).release()), 0)),
      stream_(std::make_unique<OutputStream>(fd_, buffering, terminal)) {}

CapturedOutput::~CapturedOutput() {
  ::_close(fd_);
}

std::string CapturedOutput::text() {
  stream_->flush();
  return readDescriptor(fd_);
}

std::string CapturedOutput::written() const {
  return readDescriptor(fd_);
}

const MountNamespace& mountNamespace() {
  static const MountNamespace none{{}, "Windows has no mount namespaces"};
  return none;
}

bool underWine() {
  // Wine's ntdll exports its version; Windows' does not.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

RunResult runProgram(const std::string& binary, const RunOptions& options) {
  if (const std::string reason = unavailableOnThisPlatform(options); !reason.empty()) {
    throw std::runtime_error(reason);
  }
  fs::path program = pathOf(binary);
  if (program.is_relative()) {
    program = programDirectory() / program;
  }
  std::wstring commandLine = quoted(program.wstring());
  for (const std::string& arg : options.args) {
    commandLine.append(L" ").append(quoted(wide(arg)));
  }
  std::wstring environment = environmentBlock(options.environment);

  Handle out = inheritableFile(options.stdoutMode == StdoutMode::kFile
                                   ? utf8(fs::absolute(pathOf(options.stdoutPath)))
                                   : std::string());
  Handle err = inheritableFile(
      options.stderrPath.empty() ? std::string() : utf8(fs::absolute(pathOf(options.stderrPath))));
  // Standard input: a file holding the bytes, or a pipe filled while the
  // child runs; with neither, the test's own.
  Handle in;
  Handle inWriter;
  if (options.stdinBytes && options.stdinPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!::CreatePipe(&reader, &writer, &inherit, 0)) {
      fail("CreatePipe");
    }
    in = Handle(reader);
    inWriter = Handle(writer);
    ::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
  } else if (options.stdinBytes) {
    in = inheritableFile({});
    DWORD written = 0;
    if (!::WriteFile(in.get(), options.stdinBytes->data(),
                     static_cast<DWORD>(options.stdinBytes->size()), &written, nullptr) ||
        written != options.stdinBytes->size()) {
      fail("WriteFile stdin");
    }
    LARGE_INTEGER start{};
    ::SetFilePointerEx(in.get(), start, nullptr, FILE_BEGIN);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.valid() ? in.get() : ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  const std::wstring directory =
      options.cwd.empty() ? std::wstring() : fs::absolute(pathOf(options.cwd)).wstring();
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    fail("CreateProcessW " + binary);
  }
  Handle child(process.hProcess);
  ::CloseHandle(process.hThread);
  in.reset();
  if (inWriter.valid()) {
    // The child may stop reading early: a failed write ends the feeding.
    const std::string& bytes = *options.stdinBytes;
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!::WriteFile(inWriter.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr)) {
        break;
      }
      done += written;
    }
    inWriter.reset();
  }
  RunResult result;
  const DWORD limit =
      options.watchdogSeconds == 0 ? INFINITE : static_cast<DWORD>(options.watchdogSeconds) * 1000;
  if (::WaitForSingleObject(child.get(), limit) == WAIT_TIMEOUT) {
    ::TerminateProcess(child.get(), 128 + 14); // as the alarm's status on Linux
    ::WaitForSingleObject(child.get(), INFINITE);
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.get(), &code)) {
    fail("GetExitCodeProcess");
  }
  result.status = static_cast<int>(code);
  if (options.stdoutMode != StdoutMode::kFile) {
    result.out = readHandle(out.get());
  }
  if (options.stderrPath.empty()) {
    result.err = readHandle(err.get());
  }
  return result;
}

} // namespace sorvel::test
