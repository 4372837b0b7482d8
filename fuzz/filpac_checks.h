// The fuzz target's checks of filpac: `filpac list --json` and `filpac
// check` run in-process on each input, against a model of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filpac::fuzz {

// The model's own UTF-8 rule: the length of the longest prefix of whole
// valid characters.
using ValidUtf8Prefix = std::size_t (*)(const std::string& text);

// Aborts with `what` and `detail` on standard error unless `condition`.
void expect(bool condition, const char* what, const std::string& detail = {});

// What one in-process run of filpac gave.
struct Outcome {
  std::string out;
  std::string err;
  int status;
  bool failed = false; // the archive's work ended in a Failure
};

// Runs filpac with `args` (the program name first) as main does, on one
// archive, with standard output and standard error in memory files.
Outcome runFilpac(std::vector<std::string> args);

// `path` holds the input bytes, on which sorvel just ran and failed or not.
// Aborts with a description when filpac's listing or check disagrees with
// the model, or the model with sorvel.
void checkFilpac(const std::uint8_t* data, std::size_t size, const std::string& path,
                 ValidUtf8Prefix validPrefix, bool sorvelFailed);

} // namespace filpac::fuzz
