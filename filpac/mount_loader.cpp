// filpac mount and unmount as filpac runs them: through the mount module
// (filpac/mount_module.h), loaded for these two commands only, so that no
// other command loads libfuse3. Where the module cannot be had, each says
// so in one line with the status of a command line that cannot be carried
// out (2), as on a system without FUSE, and does nothing else.
//
// The module is looked for relative to the executable, links resolved:
// first in the package's private library directory as installed
// (FILPAC_MOUNT_MODULE_DIR, relative to the directory of the executables,
// e.g. ../lib/x86_64-linux-gnu/filpac), then beside the executable, where
// the build tree has it.
#include "filpac/mount_command.h"
#include "filpac/mount_module.h"
#include "filpac/name_quoting.h"
#include "system/loaded_module.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace filpac {
namespace {

void refuse(Context& context, std::string_view command, std::string_view why) {
  reportProblem(context, command, std::string("not available: ").append(why));
  context.status = kUsage;
}

#if SORVEL_HAVE_FUSE

// Where the module may be, in the order looked at.
std::vector<std::string> modulePlaces() {
  const std::filesystem::path here = sorvel::executableDirectory();
  if (here.empty()) {
    return {};
  }
  return {(here / FILPAC_MOUNT_MODULE_DIR / kMountModuleFile).lexically_normal().string(),
          (here / kMountModuleFile).string()};
}

// Runs the module's `entry` (its mount or its unmount), or says why it
// cannot. The module stays loaded while what it threw is handled.
using Entry = void (*)(const Invocation&, Context&);
void runModule(const Invocation& invocation, Context& context, std::string_view command,
               Entry MountModule::*entry) {
  const std::vector<std::string> places = modulePlaces();
  if (places.empty()) {
    refuse(context, command, "the directory of filpac's executable is unknown");
    return;
  }
  for (const std::string& place : places) {
    int missing = 0;
    std::string reason;
    sorvel::LoadedModule module = sorvel::LoadedModule::load(place, missing, reason);
    if (missing != 0) {
      continue;
    }
    const std::string subject = quoteName(place);
    if (!module.loaded()) {
      // The loader's words begin with the path, which is said already.
      if (const std::string prefix = place + ": "; reason.rfind(prefix, 0) == 0) {
        reason.erase(0, prefix.size());
      }
      refuse(context, command, "cannot load " + subject + ": " + quoteName(reason));
      return;
    }
    const auto* table = static_cast<const MountModule*>(module.find(kMountModuleSymbol));
    if (table == nullptr || std::strcmp(table->version, FILPAC_VERSION) != 0) {
      refuse(context, command, subject + " is not the mount module of filpac " FILPAC_VERSION);
      return;
    }
    (table->*entry)(invocation, context);
    return;
  }
  refuse(context, command, quoteName(places.front()) + " is missing (filpac's mount module)");
}

#endif

} // namespace

#if SORVEL_HAVE_FUSE

void runMount(const Invocation& invocation, Context& context) {
  runModule(invocation, context, "mount", &MountModule::mount);
}

void runUnmount(const Invocation& invocation, Context& context) {
  runModule(invocation, context, "unmount", &MountModule::unmount);
}

#else

void runMount(const Invocation&, Context& context) {
  refuse(context, "mount", "this filpac was built without FUSE");
}

void runUnmount(const Invocation&, Context& context) {
  refuse(context, "unmount", "this filpac was built without FUSE");
}

#endif

} // namespace filpac
