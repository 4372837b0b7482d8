// The C interface: checking. (To be written.)
#include "lib/archive_handle.h"
#include "lib/error_slot.h"
