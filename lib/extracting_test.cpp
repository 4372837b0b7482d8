// Tests of the C and C++ interfaces: extracting. (To be written.)
#include <filpac/filpac.h>

#include <gtest/gtest.h>
