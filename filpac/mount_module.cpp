// The entry points of filpac-mount.so (filpac/mount_module.h): the module's
// only exported symbol.
#include "filpac/mount_module.h"

#include "filpac/mount_command.h"

extern "C" __attribute__((visibility("default"))) const filpac::MountModule filpac_mount_module = {
    FILPAC_VERSION, &filpac::runMount, &filpac::runUnmount};
