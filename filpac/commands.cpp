#include "filpac/commands.h"

#include "filpac/command_runs.h"

namespace filpac {

void runOnArchive(const Invocation& invocation, std::size_t index, Context& context) {
  switch (invocation.command) {
  case Command::kList:
    runList(invocation, index, context);
    return;
  case Command::kExtract:
    runExtract(invocation, context);
    return;
  case Command::kCheck:
    runCheck(invocation, index, context);
    return;
  case Command::kCreate:
    runCreate(invocation, context);
    return;
  case Command::kNone:
    return;
  }
}

} // namespace filpac
