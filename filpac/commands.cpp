/*
 * Hands a parsed command to the function that carries it out. Only list and check are given the
 * archive index; the others find their operands in the invocation. Mount, unmount and kNone return
 * with nothing done.
 */
#include "filpac/commands.h"

#include "filpac/command_runs.h"
#include "filpac/edit_commands.h"

namespace filpac {

void runOnArchive(const Invocation& invocation, std::size_t index, Context& context) {
  // Without a default label, compilers that warn about unhandled enumerators point here when a
  // Command is added.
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
  case Command::kUpdate:
    runUpdate(invocation, context);
    return;
  case Command::kDelete:
    runDelete(invocation, context);
    return;
  case Command::kRename:
    runRename(invocation, context);
    return;
  case Command::kMount:
  case Command::kUnmount:
    // filpac/main.cpp runs them (filpac/mount_command), which only the
    // executable links, with FUSE.
  case Command::kNone:
    return;
  }
}

} // namespace filpac
