// Moved to system/standard_streams.h, the platform seam. This name stays until the last
// file that includes it is changed to the new one.
#pragma once

#include "system/standard_streams.h"
