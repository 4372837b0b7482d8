// JSON Lines output: one object per archive, each on one line.
#pragma once

#include "common/output_stream.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace filpac {

using Json = nlohmann::ordered_json;

// A JSON string of bytes that may not be valid UTF-8: each invalid byte
// becomes U+FFFD.
Json jsonText(std::string_view bytes);

// The object on one line, then a newline.
void writeJsonLine(sorvel::OutputStream& out, const Json& object);

} // namespace filpac
