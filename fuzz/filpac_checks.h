// The fuzz target's checks of filpac: `filpac list --json` and `filpac
// check` run in-process on each input, against a model of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filpac::fuzz {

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

// `path` holds the input bytes, on which sorvel fails exactly when
// `sorvelFails` (the sorvel target's model, checked against its run).
// Aborts with a description when filpac's listing or check disagrees with
// the model.
void checkFilpac(const std::uint8_t* data, std::size_t size, const std::string& path,
                 bool sorvelFails);

} // namespace filpac::fuzz
