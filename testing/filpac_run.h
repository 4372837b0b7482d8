// Tests that run the filpac program in a scratch working directory of their
// own, with its input files in a second one.
#pragma once

#include "testing/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::test {

class FilpacRunTest : public ::testing::Test {
protected:
  // Runs filpac with `args` in the working directory.
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = work_.path();
    return runProgram(FILPAC_BINARY, options);
  }
  // Writes `bytes` to the input file `name` and returns its path.
  std::string input(const std::string& name, const std::string& bytes) {
    const std::string path = inputs_.file(name);
    writeFile(path, bytes);
    return path;
  }

  TempDir inputs_;
  TempDir work_;
};

} // namespace sorvel::test
