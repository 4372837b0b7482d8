// Tests of the C and C++ interfaces: checking. (To be written.)
#include <filpac/filpac.h>

#include <gtest/gtest.h>
