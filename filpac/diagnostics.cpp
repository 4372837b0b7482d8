/*
 * Builds the texts of failures, writes messages to the error descriptor and keeps the run's exit
 * status in the context. The report functions flush pending output before writing, so a message
 * follows the output that came before it. finishRun belongs at the end, since it turns a late
 * output error into a failure and returns the status.
 */
#include "filpac/diagnostics.h"

#include "system/unique_fd.h"

#include <cerrno>

namespace filpac {
namespace {

std::string composed(std::string_view subject, std::string_view what) {
  std::string message(subject);
  message += ": ";
  message += what;
  return message;
}

// Takes three pieces so that callers need not join them into a string first; a piece may be empty.
void writeErrorLine(int fd, std::string_view first, std::string_view second,
                    std::string_view third) noexcept {
  constexpr std::string_view prefix = "filpac: ";
  const std::string_view parts[5] = {prefix, first, second, third, "\n"};
  // Nothing can be done when standard error itself fails.
  (void)sorvel::writeParts(fd, parts);
}

} // namespace

Failure::Failure(std::string_view subject, std::string_view what)
    : Exception(composed(subject, what)) {}

Failure::Failure(std::string_view subject, std::string_view what, int errorCode)
    : Exception(composed(subject, withReason(what, errorCode))), errorCode_(errorCode) {}

// Takes the message as final: the code is stored, but its text is not added.
Failure::Failure(std::string message, int errorCode)
    : Exception(std::move(message)), errorCode_(errorCode) {}

Failure Failure::complete(std::string_view message, int errorCode) {
  return Failure(std::string(message), errorCode);
}

// Joins with a colon only when both sides have text, so an empty `what` gives the bare reason and
// an unknown reason leaves `what` unchanged.
std::string withReason(std::string_view what, int errorCode) {
  std::string text(what);
  const std::string_view reason = sorvel::systemErrorText(errorCode);
  if (!reason.empty()) {
    if (!text.empty()) {
      text += ": ";
    }
    text += reason;
  }
  return text;
}

void reportProblem(Context& context, std::string_view subject, std::string_view what) {
  context.out.flush();
  writeErrorLine(context.errFd, subject, ": ", what);
  context.status = kFailure;
}

// Leaves the status alone, so a warning by itself does not fail the run.
void reportWarning(Context& context, std::string_view subject, std::string_view what) {
  context.out.flush();
  writeErrorLine(context.errFd, subject, ": warning: ", what);
}

void reportFailure(Context& context, std::string_view message) {
  context.out.flush();
  writeErrorLine(context.errFd, message, "", "");
  context.status = kFailure;
}

// EPIPE means the reading end of a pipe was closed, as when output goes to head; finishRun then
// stays silent and keeps the status.
bool outputReaderGone(const Context& context) noexcept {
  return context.out.error() == EPIPE;
}

int finishRun(Context& context) {
  // Must precede the check, as writing the last buffered bytes can itself fail.
  context.out.flush();
  if (context.out.error() != 0 && !outputReaderGone(context)) {
    writeErrorLine(context.errFd, "standard output", ": ",
                   sorvel::systemErrorText(context.out.error()));
    context.status = kFailure;
  }
  return context.status;
}

} // namespace filpac
