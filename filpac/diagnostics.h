// The streams of one filpac run, its exit status, and the one way failures
// and warnings reach standard error: "filpac: SUBJECT: what went wrong".
#pragma once

#include "common/errors.h"
#include "common/output_stream.h"

#include <string>
#include <string_view>

namespace filpac {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1; // something failed or was refused; the rest was done
inline constexpr int kUsage = 2;   // the command line could not be understood

struct Context {
  sorvel::OutputStream& out; // standard output, buffered
  int errFd;                 // standard error, written a line at a time
  bool errIsTerminal = false;
  int status = kSuccess;
};

// A failure that ends the work on one archive. Its message is complete,
// "SUBJECT: what went wrong", with the system's text where there is one.
class Failure : public sorvel::Exception {
public:
  Failure(std::string_view subject, std::string_view what);
  Failure(std::string_view subject, std::string_view what, int errorCode);
  // A failure whose message is complete already ("SUBJECT: what went
  // wrong"), as the library composes its messages.
  static Failure complete(std::string_view message, int errorCode);
  // The system's code for what went wrong, 0 for a failure without one.
  int errorCode() const noexcept { return errorCode_; }

private:
  Failure(std::string message, int errorCode);

  int errorCode_ = 0;
};

// "what: the system's text", or just `what` for a code without text.
std::string withReason(std::string_view what, int errorCode);

// Writes "filpac: SUBJECT: WHAT" on standard error in one piece and sets the
// status to 1.
void reportProblem(Context& context, std::string_view subject, std::string_view what);

// The same with "warning: " before WHAT; the status stays as it is.
void reportWarning(Context& context, std::string_view subject, std::string_view what);

// "filpac: MESSAGE" for a failure that already names its subject, with
// status 1.
void reportFailure(Context& context, std::string_view message);

// Whether the reader of standard output went away (a pipe closed at its
// other end): nothing the run writes there will be read, so the run stops
// at the next archive or entry and ends without a message, killed by
// SIGPIPE, as tar and the core utilities end.
bool outputReaderGone(const Context& context) noexcept;

// Flushes standard output; output that was lost is a failure of the run,
// except to a reader that went away. Returns the exit status.
int finishRun(Context& context);

} // namespace filpac
