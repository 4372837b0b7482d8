// The sorvel executable: sets up the standard streams and hands the argument
// list to the driver, which does all the rest.
#include "app/command_driver.h"
#include "common/output_stream.h"
#include "system/standard_streams.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  sorvel::occupyIfClosed(sorvel::kStandardInput);
  const bool stdoutClosed = sorvel::occupyIfClosed(sorvel::kStandardOutput);
  sorvel::occupyIfClosed(sorvel::kStandardError);
  // A closed pipe on standard output must not end the run: the extracted
  // files are the main output. The write fails with EPIPE instead, and the
  // end of the run reports it.
  sorvel::ignoreBrokenPipes();

  const std::vector<std::string> given = sorvel::programArguments(argc, argv);
  const std::vector<std::string_view> arguments(given.begin(), given.end());
  // Decided once: a terminal gets line buffering and the safe form of every
  // outside text; a file or a pipe gets the bytes as they are.
  const bool terminal = sorvel::isTerminal(sorvel::kStandardOutput);
  static sorvel::OutputStream out(
      sorvel::kStandardOutput,
      terminal ? sorvel::OutputStream::Buffering::kLine : sorvel::OutputStream::Buffering::kFull,
      terminal,
      sorvel::kTextLinesEndWithCrLf ? sorvel::OutputStream::LineEnds::kCrLf
                                    : sorvel::OutputStream::LineEnds::kLf);
  if (stdoutClosed) {
    out.fail(EBADF);
  }
  return sorvel::runCommand(arguments, out, sorvel::kStandardError);
}
