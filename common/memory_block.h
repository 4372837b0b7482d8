// Moved to system/memory_block.h, the platform seam. This name stays until the last
// file that includes it is changed to the new one.
#pragma once

#include "system/memory_block.h"
