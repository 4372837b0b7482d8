// The system's text for an error code.
#pragma once

#include <string_view>

namespace sorvel {

// The text for `errorCode` (an errno value) in the C locale's wording, as
// the system gives it, possibly with a line break at its end; empty for a
// code without a text. On Windows the codes the seam reports carry the
// wording they have on Linux, so that a message reads the same on both.
std::string_view errorCodeText(int errorCode) noexcept;

} // namespace sorvel
