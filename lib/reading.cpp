// The C interface: reading. (To be written.)
#include "lib/archive_handle.h"
#include "lib/error_slot.h"
