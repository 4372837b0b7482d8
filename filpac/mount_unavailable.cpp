// filpac mount and unmount where the system has no FUSE to serve a file
// system with (Windows): each says so in one line, with the status of a
// command line that cannot be carried out (2), and does nothing else.
#include "filpac/mount_command.h"

#include <string_view>

namespace filpac {
namespace {

void refuse(Context& context, std::string_view command) {
  reportProblem(context, command, "not available on Windows (it needs FUSE)");
  context.status = kUsage;
}

} // namespace

void runMount(const Invocation&, Context& context) {
  refuse(context, "mount");
}

void runUnmount(const Invocation&, Context& context) {
  refuse(context, "unmount");
}

} // namespace filpac
