#include "system/standard_streams.h"

#include "system/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sorvel {

bool occupyIfClosed(int fd) noexcept {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  // The lowest free descriptor is `fd`, as the lower ones are open by now.
  (void)::open("/dev/null", O_RDONLY);
  return true;
}

bool isTerminal(int fd) noexcept {
  return ::isatty(fd) == 1;
}

int writeToTerminal(int fd, const char* data, std::size_t size) noexcept {
  return writeAll(fd, data, size);
}

void ignoreBrokenPipes() noexcept {
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

int endByBrokenPipe() noexcept {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  (void)::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  (void)std::raise(SIGPIPE);
  return 128 + SIGPIPE; // only if the signal could not end the process
}

} // namespace sorvel
