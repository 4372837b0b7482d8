// A test that needs what only Linux has, on another platform: the same
// suite and name, reported skipped with the reason, so that no test is
// silently absent from a platform's run.
#pragma once

#include <gtest/gtest.h>

#define SORVEL_SKIPPED_TEST(suite, name, reason)                                                   \
  TEST(suite, name) {                                                                              \
    GTEST_SKIP() << (reason);                                                                      \
  }
