// The filpac executable: parses the command line (a parse error is a usage
// error) and runs the command on each archive inside its own failure
// boundary; an outer one takes what escapes them (no memory while the
// command line is parsed). Besides these, only the entry-data copy catches,
// to turn a failed copy into a reported error.
// A failure ends the work on one archive, is reported as
// "filpac: ARCHIVE: what went wrong", and the next archive follows.
#include "common/output_stream.h"
#include "filpac/archive_access.h"
#include "filpac/cli.h"
#include "filpac/commands.h"
#include "filpac/diagnostics.h"
#include "filpac/mount_command.h"
#include "filpac/name_quoting.h"
#include "system/standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// As sorvel and the system name it.
constexpr std::string_view kOutOfMemory = "Out of memory";

// Parses the command line and runs the command on each archive, each in
// its own failure boundary: a failure ends the work on that archive only.
void runCommandLine(int argc, char** argv, filpac::Context& context) {
  filpac::Invocation invocation;
  {
    // The parser keeps its own copy of every argument it took; it goes
    // before the command runs, which holds them once, in `invocation`.
    CLI::App app;
    filpac::defineCommandLine(app, invocation);
    // As UTF-8 on every platform (Windows: from the wide command line).
    // The parser takes the arguments after the program's name, the last
    // first, and this one copy of them is handed to it rather than copied
    // again: 65535 FILEs make megabytes.
    std::vector<std::string> arguments = sorvel::programArguments(argc, argv);
    std::reverse(arguments.begin(), arguments.end());
    if (!arguments.empty()) {
      arguments.pop_back(); // the program's name
    }
    try {
      app.parse(std::move(arguments));
    } catch (const CLI::ParseError& error) {
      context.status = filpac::reportParseOutcome(app, error, context);
      return;
    }
  }

  // A run stopped by SIGINT, SIGTERM or SIGHUP removes its temporaries
  // first: the library writes them, and keeps the names to remove.
  filpac_remove_temporaries_on_interrupt();
  for (std::size_t i = 0; i < invocation.archives.size() && !filpac::outputReaderGone(context);
       ++i) {
    const std::string archive = filpac::quoteName(invocation.archives[i]);
    try {
      if (invocation.command == filpac::Command::kMount) {
        filpac::runMount(invocation, context);
      } else if (invocation.command == filpac::Command::kUnmount) {
        filpac::runUnmount(invocation, context);
      } else {
        filpac::runOnArchive(invocation, i, context);
      }
    } catch (const filpac::Failure& failure) {
      if (failure.errorCode() == EPIPE) {
        // The only pipe filpac writes to is standard output, as create's
        // archive "-": its reader went away.
        context.out.fail(EPIPE);
      } else {
        filpac::reportFailure(context, failure.msg());
      }
    } catch (const filpac::Error& failure) {
      // The library's error object: filpac names the archive as given,
      // quoted as every name is, and says what the library found.
      filpac::reportProblem(context, archive, filpac::failureText(failure));
    } catch (const sorvel::Exception& failure) {
      filpac::reportProblem(context, archive, failure.errorText());
    } catch (const std::bad_alloc&) {
      filpac::reportProblem(context, archive, kOutOfMemory);
    } catch (const std::exception& failure) {
      filpac::reportProblem(context, archive, filpac::quoteName(failure.what()));
    }
  }
}

// The end of every run: standard output is flushed, and a run whose reader
// of standard output went away ends as a process killed by SIGPIPE ends,
// with no message (a shell shows status 141), as tar and the core utilities
// end, only here at a point where no file is half-written.
int endRun(filpac::Context& context) {
  const int status = filpac::finishRun(context);
  if (filpac::outputReaderGone(context)) {
    return sorvel::endByBrokenPipe();
  }
  return status;
}

} // namespace

int main(int argc, char** argv) {
  // A closed standard output is no failure for a run that writes nothing
  // there (extract, create to a file); one that does write fails then, as
  // the descriptor is open for reading only.
  sorvel::occupyIfClosed(sorvel::kStandardInput);
  sorvel::occupyIfClosed(sorvel::kStandardOutput);
  sorvel::occupyIfClosed(sorvel::kStandardError);
  // A closed pipe on standard output fails the writes with EPIPE instead of
  // ending the process half-way, inside a file being written; the run stops
  // at the next archive or entry.
  sorvel::ignoreBrokenPipes();
  static sorvel::OutputStream out(sorvel::kStandardOutput,
                                  sorvel::OutputStream::bufferingFor(sorvel::kStandardOutput));
  filpac::Context context{out, sorvel::kStandardError, sorvel::isTerminal(sorvel::kStandardError)};

  try {
    runCommandLine(argc, argv, context);
  } catch (const std::bad_alloc&) {
    filpac::reportFailure(context, kOutOfMemory);
  } catch (const std::exception& failure) {
    filpac::reportFailure(context, filpac::quoteName(failure.what()));
  }
  return endRun(context);
}
