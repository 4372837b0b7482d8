// filpac mount and unmount live in a shared module of their own,
// filpac-mount.so, which links libfuse3, so that filpac's other commands
// never load it. filpac loads the module for these two commands only
// (filpac/mount_loader) and calls it through this table, which the module
// (filpac/mount_module.cpp) exports under kMountModuleSymbol.
//
// The module is filpac's private part and comes from the same build: the
// two pass filpac's own C++ types to each other (the parsed command line,
// the run's context, failures as exceptions, which the one set of catch
// sites in filpac's main takes), so a module of another version is not
// called.
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

struct MountModule {
  const char* version; // FILPAC_VERSION of the build it came from
  void (*mount)(const Invocation& invocation, Context& context);
  void (*unmount)(const Invocation& invocation, Context& context);
};

// The module's file name, and the name of its table in it.
inline constexpr const char* kMountModuleFile = "filpac-mount.so";
inline constexpr const char* kMountModuleSymbol = "filpac_mount_module";

} // namespace filpac
