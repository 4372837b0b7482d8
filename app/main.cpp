// The sorvel executable: sets up the standard streams and hands the argument
// list to the driver, which does all the rest.
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "common/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  sorvel::occupyIfClosed(STDIN_FILENO);
  const bool stdoutClosed = sorvel::occupyIfClosed(STDOUT_FILENO);
  sorvel::occupyIfClosed(STDERR_FILENO);
  // A closed pipe on standard output must not end the run: the extracted
  // files are the main output. The write fails with EPIPE instead, and the
  // end of the run reports it.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> arguments(argv, argv + argc);
  // Decided once: a terminal gets line buffering and the safe form of every
  // outside text; a file or a pipe gets the bytes as they are.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  static sorvel::OutputStream out(STDOUT_FILENO,
                                  terminal ? sorvel::OutputStream::Buffering::kLine
                                           : sorvel::OutputStream::Buffering::kFull,
                                  terminal);
  if (stdoutClosed) {
    out.fail(EBADF);
  }
  return sorvel::runCommand(arguments, out, STDERR_FILENO);
}
