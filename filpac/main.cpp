// The filpac executable: parses the command line (a parse error is a usage
// error) and runs the command on each archive inside its own failure
// boundary. Besides these, only the entry-data copy catches, to turn a failed
// copy into a reported error.
// A failure ends the work on one archive, is reported as
// "filpac: ARCHIVE: what went wrong", and the next archive follows.
#include "common/output_stream.h"
#include "common/standard_streams.h"
#include "filpac/cli.h"
#include "filpac/commands.h"
#include "filpac/diagnostics.h"
#include "filpac/interrupts.h"
#include "filpac/name_quoting.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <unistd.h>

int main(int argc, char** argv) {
  sorvel::occupyIfClosed(STDIN_FILENO);
  const bool stdoutClosed = sorvel::occupyIfClosed(STDOUT_FILENO);
  sorvel::occupyIfClosed(STDERR_FILENO);
  // A closed pipe on standard output fails the writes with EPIPE, which the
  // end of the run reports, instead of ending the process half-way.
  std::signal(SIGPIPE, SIG_IGN);
  static sorvel::OutputStream out(STDOUT_FILENO, sorvel::OutputStream::bufferingFor(STDOUT_FILENO));
  if (stdoutClosed) {
    out.fail(EBADF);
  }
  filpac::Context context{out, STDERR_FILENO, ::isatty(STDERR_FILENO) == 1};

  filpac::Invocation invocation;
  CLI::App app;
  filpac::defineCommandLine(app, invocation);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    context.status = filpac::reportParseOutcome(app, error, context);
    return filpac::finishRun(context);
  }

  // A run stopped by SIGINT, SIGTERM or SIGHUP removes its temporaries
  // first.
  filpac::removeTemporariesOnInterrupt();
  for (std::size_t i = 0; i < invocation.archives.size(); ++i) {
    try {
      filpac::runOnArchive(invocation, i, context);
    } catch (const filpac::Failure& failure) {
      filpac::reportFailure(context, failure.msg());
    } catch (const sorvel::FileException& failure) {
      filpac::reportFailure(context, failure.msg());
    } catch (const sorvel::Exception& failure) {
      filpac::reportProblem(context, filpac::quoteName(invocation.archives[i]),
                            failure.errorText());
    } catch (const std::bad_alloc&) {
      filpac::reportProblem(context, filpac::quoteName(invocation.archives[i]), "out of memory");
    }
  }
  return filpac::finishRun(context);
}
