// The fuzz target's checks of filpac: `filpac list --json` and `filpac
// check` run in-process on each input, against a model of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace filpac::fuzz {

// The model's own UTF-8 rule: the length of the longest prefix of whole
// valid characters.
using ValidUtf8Prefix = std::size_t (*)(const std::string& text);

// `path` holds the input bytes, on which sorvel just ran and failed or not.
// Aborts with a description when filpac's listing or check disagrees with
// the model, or the model with sorvel.
void checkFilpac(const std::uint8_t* data, std::size_t size, const std::string& path,
                 ValidUtf8Prefix validPrefix, bool sorvelFailed);

} // namespace filpac::fuzz
