#include "app/command_driver.h"

#include "archive/archive_image.h"
#include "common/errors.h"
#include "system/standard_streams.h"
#include "system/unique_fd.h"
#include "unpack/archive_unpacker.h"
#include "unpack/line_output.h"

#include <cstring>
#include <new>
#include <string_view>

namespace sorvel {
namespace {

// One unbuffered write of the whole line, so that it arrives in one piece.
// On a terminal it goes as text to the terminal, as standard output's does:
// on Windows through the console's wide output, so that it reads the same
// whatever the console's code page (on Linux the bytes are the same either
// way).
void reportError(int errorFd, std::string_view text) noexcept {
  const std::string_view parts[] = {"Error: ", text, "\n"};
  // Nothing can be done when standard error itself fails.
  if (!isTerminal(errorFd)) {
    (void)writeParts(errorFd, parts);
    return;
  }
  // Joined on the stack when it fits (every text of ours does), so that
  // the line still arrives whole.
  char line[1024];
  std::size_t size = 0;
  for (const std::string_view part : parts) {
    if (size + part.size() > sizeof line) {
      for (const std::string_view each : parts) {
        (void)writeToTerminal(errorFd, each.data(), each.size());
      }
      return;
    }
    std::memcpy(line + size, part.data(), part.size());
    size += part.size();
  }
  (void)writeToTerminal(errorFd, line, size);
}

void processPath(std::string_view path, OutputStream& out, const ProtectedFiles& protectedFiles) {
  const ArchiveImage image = readWholeFile(path);
  listArchive(image, out, protectedFiles);
}

} // namespace

int runCommand(std::span<const std::string_view> arguments, OutputStream& out, int errorFd) {
  int status = 0;
  bool anyPathFailed = false;
  // Taken once, before the first entry is written: what standard output and
  // standard error are must not change under a run.
  const ProtectedFiles protectedFiles = ProtectedFiles::of(out.fd(), errorFd);
  try {
    if (arguments.empty()) {
      throw ArrayBoundsError(site::kArgumentList);
    }
    for (const std::string_view path : arguments.subspan(1)) {
      try {
        processPath(path, out, protectedFiles);
      } catch (const Exception& error) {
        anyPathFailed = true;
        writeCatchLine(out, error.msg(), error.paddingEnd());
      }
    }
  } catch (const Exception& error) {
    reportError(errorFd, error.errorText());
    status = 1;
  } catch (const std::bad_alloc&) {
    reportError(errorFd, "Out of memory");
    status = 1;
  } catch (const std::exception& error) {
    reportError(errorFd, error.what());
    status = 1;
  }
  out.flush();
  if (status == 0 && out.error() != 0) {
    reportError(errorFd, systemErrorText(out.error()));
    status = 1;
  }
  // A script must be able to tell that something was not done: every path
  // is still processed, but the status says that one of them failed.
  if (anyPathFailed) {
    status = 1;
  }
  return status;
}

} // namespace sorvel
