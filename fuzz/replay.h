// The program a fuzz target becomes without libFuzzer: it passes every file
// given, and every file inside every directory given, to the target in turn,
// so that each build replays the corpora as a test.
#pragma once

#include "testing/test_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace sorvel::fuzz {

// Replays the inputs the arguments name; `named`, if given, is told each
// input's path before it runs. Returns the program's status: 1 when a path
// is missing or there was no input at all, 0 otherwise (a failing input
// ends the process itself).
inline int replayInputs(int argc, char** argv,
                        const std::function<void(const std::string&)>& named = {}) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    struct stat st {};
    if (::stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
      return 1;
    }
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& name : sorvel::test::listDirectory(argv[i])) {
        inputs.push_back(std::string(argv[i]) + "/" + name);
      }
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  for (const std::string& path : inputs) {
    const std::string bytes = sorvel::test::readFile(path);
    if (named) {
      named(path);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}

} // namespace sorvel::fuzz
