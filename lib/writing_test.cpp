// Tests of the C and C++ interfaces: writing. (To be written.)
#include <filpac/filpac.h>

#include <gtest/gtest.h>
