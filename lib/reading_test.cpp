// Tests of the C and C++ interfaces: reading. (To be written.)
#include <filpac/filpac.h>

#include <gtest/gtest.h>
