// filpac mount: the checks that come before anything is mounted, the
// archives opened once, and the FUSE session's life (mount, serve, unmount).
// The file system itself is filpac/mount_filesystem. These are built into
// the mount module (filpac/mount_module.h), never into filpac itself.
#include "filpac/mount_command.h"

#include "filpac/mount_filesystem.h"
#include "filpac/mount_tree.h"
#include "filpac/name_quoting.h"
#include "system/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace filpac {
namespace {

// What statfs() gives for a FUSE file system.
constexpr long kFuseMagic = 0x65735546;

// Whether a FUSE file system is mounted at `path` itself (not only above it):
// its type is FUSE's and it lies on another device than its parent.
bool fuseMountedAt(const std::string& path) {
  struct statfs system = {};
  struct stat here = {};
  struct stat parent = {};
  if (::statfs(path.c_str(), &system) != 0 || static_cast<long>(system.f_type) != kFuseMagic) {
    return false;
  }
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

extern "C" char** environ;

// FUSE's messages while the mount is made: the first line is kept for the
// one line filpac says (FUSE may write a line in several calls), the rest
// is dropped. Only the main thread logs then. Debugging output (-o debug)
// is not a reason and goes to standard error as FUSE would write it. Once
// the mount is ready, FUSE's own logging is back for the session's life.
struct FuseMessage {
  std::string line;
  bool complete = false;
};

FuseMessage& fuseMessage() {
  static FuseMessage message;
  return message;
}

extern "C" void keepFuseMessage(enum fuse_log_level level, const char* format, va_list arguments) {
  if (level == FUSE_LOG_DEBUG) {
    (void)std::vfprintf(stderr, format, arguments);
    return;
  }
  FuseMessage& message = fuseMessage();
  if (message.complete) {
    return;
  }
  char text[512];
  (void)std::vsnprintf(text, sizeof text, format, arguments);
  message.line += text;
  if (const std::size_t end = message.line.find('\n'); end != std::string::npos) {
    message.line.erase(end);
    message.complete = true;
  }
}

// The message FUSE gave for a failed step, or `fallback`.
std::string fuseReason(std::string_view fallback) {
  std::string reason = fuseMessage().line;
  fuseMessage() = {};
  if (reason.rfind("fuse: ", 0) == 0) {
    reason.erase(0, 6);
  }
  return quoteName(reason.empty() ? fallback : reason);
}

class FuseLogCapture {
public:
  FuseLogCapture() { fuse_set_log_func(&keepFuseMessage); }
  ~FuseLogCapture() { fuse_set_log_func(nullptr); }
  FuseLogCapture(const FuseLogCapture&) = delete;
  FuseLogCapture& operator=(const FuseLogCapture&) = delete;
};

// The mount point: an empty directory with nothing mounted on it.
void checkMountPoint(const std::string& path) {
  const std::string subject = quoteName(path);
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    throw Failure(subject, "cannot mount there", errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw Failure(subject, "cannot mount there", ENOTDIR);
  }
  if (fuseMountedAt(path)) {
    throw Failure(subject, "cannot mount there: a FUSE file system is mounted there already");
  }
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
  if (directory == nullptr) {
    throw Failure(subject, "cannot mount there", errno);
  }
  while (const dirent* item = ::readdir(directory.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") {
      throw Failure(subject, "cannot mount there: the directory is not empty");
    }
  }
}

// Whether an executable `name` is in one of the directories of $PATH, or in
// /usr/bin or /bin, where FUSE looks first.
bool findExecutable(std::string_view name) {
  std::string directories = "/usr/bin:/bin";
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    directories += ':';
    directories += path;
  }
  std::size_t start = 0;
  while (start <= directories.size()) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    std::string candidate = directories.substr(start, end - start);
    if (!candidate.empty()) {
      candidate += '/';
      candidate += name;
      struct stat status = {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// The system's side of FUSE: the device, and for a user other than root
// the set-user-ID helper that mounts for them.
void checkFuseAvailable() {
  struct stat device = {};
  if (::stat("/dev/fuse", &device) != 0) {
    throw Failure("/dev/fuse", "cannot mount without it", errno);
  }
  if (!S_ISCHR(device.st_mode)) {
    throw Failure("/dev/fuse", "cannot mount without it: not a device");
  }
  if (::geteuid() != 0 && !findExecutable("fusermount3")) {
    throw Failure("fusermount3", "cannot mount without it: not found (it comes with fuse3)");
  }
}

// The last component of `path`, for the directory of one of several
// archives.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mount::MountedArchive openArchive(const std::string& path) {
  const std::string subject = quoteName(path);
  // The archive is opened here, and the library reads it through a
  // duplicate of this descriptor: the file served is the file checked.
  sorvel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    throw Failure(subject, "cannot open", errno);
  }
  struct stat status = {};
  if (::fstat(fd.get(), &status) != 0) {
    throw Failure(subject, "cannot open", errno);
  }
  if (!S_ISREG(status.st_mode)) {
    throw Failure(subject, "cannot mount: not a regular file");
  }

  // The library decodes the directory, read through this descriptor: the
  // file served is the file checked, and nothing but the header and the
  // directory is held in memory. The data is read from it by offset.
  try {
    const int from = fd.get();
    filpac::Archive archive = filpac::Archive::fromCallback(
        [from](std::span<std::byte> buffer, std::uint64_t offset) -> std::int64_t {
          std::size_t received = 0;
          if (sorvel::readAllAt(from, buffer.data(), buffer.size(), static_cast<off_t>(offset),
                                received) != 0) {
            return -1;
          }
          return static_cast<std::int64_t>(received);
        },
        static_cast<std::uint64_t>(status.st_size));
    mount::MountedArchive mounted{std::move(fd), std::move(archive), {}, status, 0, 0, {}, {}};
    mount::chooseEntries(mounted);
    return mounted;
  } catch (const filpac::Error& error) {
    // Its message begins with the library's label for a descriptor.
    std::string what = error.what();
    if (const std::size_t colon = what.find(": "); colon != std::string::npos) {
      what.erase(0, colon + 2);
    }
    throw Failure(subject, what);
  }
}

mount::MountTree openArchives(const std::vector<std::string>& paths) {
  std::vector<mount::MountedArchive> archives;
  archives.reserve(paths.size());
  for (const std::string& path : paths) {
    archives.push_back(openArchive(path));
    if (paths.size() > 1) {
      archives.back().name = lastComponent(path);
      for (std::size_t k = 0; k + 1 < archives.size(); ++k) {
        if (archives[k].name == archives.back().name) {
          throw Failure(quoteName(path), "cannot mount: another archive has its name " +
                                             quoteName(archives.back().name));
        }
      }
    }
  }
  struct stat root = {};
  root.st_uid = ::geteuid();
  root.st_gid = ::getegid();
  (void)::clock_gettime(CLOCK_REALTIME, &root.st_mtim);
  return mount::MountTree(std::move(archives), root);
}

struct SessionDeleter {
  void operator()(fuse_session* session) const noexcept { fuse_session_destroy(session); }
};

// The session's mount, undone when it goes.
class Mounted {
public:
  explicit Mounted(fuse_session* session) noexcept : session_(session) {}
  ~Mounted() { fuse_session_unmount(session_); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

private:
  fuse_session* session_;
};

// SIGINT, SIGTERM and SIGHUP end the session's loop, which then unmounts.
// FUSE installs its handlers only over the default action, so the
// default comes back first (filpac's own handler removes temporaries, and
// a mount writes none).
class SessionSignals {
public:
  explicit SessionSignals(fuse_session* session) : session_(session) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current = {};
      if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        std::signal(signalNumber, SIG_DFL);
      }
    }
    if (fuse_set_signal_handlers(session_) != 0) {
      throw Failure("mount", "cannot handle signals");
    }
  }
  ~SessionSignals() { fuse_remove_signal_handlers(session_); }
  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;

private:
  fuse_session* session_;
};

struct LoopConfigDeleter {
  void operator()(fuse_loop_config* config) const noexcept { fuse_loop_cfg_destroy(config); }
};

// The most threads that serve requests at once.
constexpr unsigned kServingThreads = 16;

} // namespace

void runMount(const Invocation& invocation, Context& context) {
  checkMountPoint(invocation.mountPoint);
  checkFuseAvailable();
  mount::MountTree tree = openArchives(invocation.mountArchives);
  mount::Filesystem filesystem(tree);

  // The options: the kernel checks access by the modes given, then the
  // caller's, then read-only, last so that nothing can undo it.
  std::vector<std::string> words = {"filpac", "-o", "default_permissions,fsname=filpac"};
  for (const std::string& options : invocation.mountOptions) {
    words.push_back("-o");
    words.push_back(options);
  }
  words.push_back("-o");
  words.push_back("ro");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  fuse_args arguments = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  std::optional<FuseLogCapture> capture(std::in_place);
  fuseMessage() = {};
  std::unique_ptr<fuse_session, SessionDeleter> session(fuse_session_new(
      &arguments, &mount::Filesystem::operations(), sizeof(fuse_lowlevel_ops), &filesystem));
  fuse_opt_free_args(&arguments);
  if (session == nullptr) {
    throw Failure("mount", "cannot mount: " + fuseReason("the options were refused"));
  }
  if (fuse_session_mount(session.get(), invocation.mountPoint.c_str()) != 0) {
    throw Failure(quoteName(invocation.mountPoint),
                  "cannot mount there: " + fuseReason("the system refused"));
  }
  Mounted mounted(session.get());
  // Without -f, the parent returns here, the mount made; a child serves it
  // (its standard streams on /dev/null, its working directory the root).
  if (fuse_daemonize(invocation.foreground ? 1 : 0) != 0) {
    throw Failure("mount", "cannot serve in the background: " + fuseReason("fork failed"));
  }
  SessionSignals signals(session.get());
  // The mount is ready: what FUSE says from here on, while it serves (in
  // the foreground, on standard error), is its own to say.
  capture.reset();
  std::unique_ptr<fuse_loop_config, LoopConfigDeleter> config(fuse_loop_cfg_create());
  if (config == nullptr) {
    throw std::bad_alloc();
  }
  fuse_loop_cfg_set_clone_fd(config.get(), 0);
  fuse_loop_cfg_set_max_threads(config.get(), kServingThreads);
  fuse_loop_cfg_set_idle_threads(config.get(), kServingThreads);
  const int served = fuse_session_loop_mt(session.get(), config.get());
  // A signal or an unmount ends the loop with 0. The kernel may also end
  // the connection with ECONNABORTED as the mount goes away (an unmount,
  // lazy above all, or an abort through /sys/fs/fuse/connections): the
  // mount was ended from outside, as asked, and FUSE has said so on
  // standard error already. Anything else is a failure of the device.
  if (served < 0 && -served != ECONNABORTED) {
    reportProblem(context, quoteName(invocation.mountPoint),
                  withReason("the mount ended in a failure", -served));
  }
}

void runUnmount(const Invocation& invocation, Context& context) {
  (void)context;
  const std::string& path = invocation.mountPoint;
  const std::string subject = quoteName(path);
  // A mount whose server died answers ENOTCONN to what the kernel does not
  // know already (statfs() always asks); it is still there to be unmounted.
  struct statfs system = {};
  const bool dead = ::statfs(path.c_str(), &system) != 0 && errno == ENOTCONN;
  if (!dead && !fuseMountedAt(path)) {
    if (struct stat status = {}; ::stat(path.c_str(), &status) != 0) {
      throw Failure(subject, "cannot unmount", errno);
    }
    throw Failure(subject, "cannot unmount: no FUSE file system is mounted there");
  }
  if (::geteuid() == 0) {
    if (::umount2(path.c_str(), invocation.lazy ? MNT_DETACH : 0) != 0) {
      throw Failure(subject, "cannot unmount", errno);
    }
    return;
  }
  // Another user's mounts are undone by the set-user-ID helper, which says
  // itself what went wrong.
  std::vector<std::string> words = {"fusermount3", invocation.lazy ? "-uz" : "-u", "--", path};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (const int failed =
          ::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv.data(), environ);
      failed != 0) {
    throw Failure("fusermount3", "cannot unmount without it", failed);
  }
  int childStatus = 0;
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
    throw Failure(subject, "cannot unmount: fusermount3 failed");
  }
}

} // namespace filpac
