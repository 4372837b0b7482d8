// filpac mount and filpac unmount: archives shown as a read-only directory
// through FUSE, for as long as the mount lives.
//
// Three definitions, one per place: the mount module's (mount_command.cpp,
// the work itself), filpac's (mount_loader.cpp, which loads the module and
// calls its definitions), and Windows' (mount_unavailable.cpp).
#pragma once

#include "filpac/cli.h"
#include "filpac/diagnostics.h"

namespace filpac {

// Mounts invocation.mountArchives on invocation.mountPoint and serves the
// mount until it is unmounted or, in the foreground, SIGINT, SIGTERM or
// SIGHUP ends it. Without -f it returns (in the parent) once the mount is
// ready, and a child serves it. Raises Failure for anything that keeps it
// from being mounted, and then nothing is left mounted.
void runMount(const Invocation& invocation, Context& context);

// Unmounts invocation.mountPoint (lazily with --lazy). Raises Failure when
// no FUSE file system is mounted there or it cannot be unmounted.
void runUnmount(const Invocation& invocation, Context& context);

} // namespace filpac
