#include "archive/entry_rules.h"

#include "archive/archive_layout.h"
#include "archive/entry_name.h"
#include "common/byte_view.h"
#include "common/utf8.h"

#include <cstdio>

namespace sorvel {
namespace {

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// Bits 16 to 23 of a size: the byte a record shares with the name.
unsigned sharedByte(std::uint64_t size) noexcept {
  return static_cast<unsigned>((size >> 16) & 0xFFu);
}

} // namespace

std::vector<std::string> nameRefusals(std::string_view name) {
  std::vector<std::string> reasons;
  const bool valid = isValidUtf8(asBytes(name));
  if (!valid) {
    reasons.emplace_back("its name is not valid UTF-8, which readers refuse");
  }
  if (!isPlainFileName(name)) {
    // A FILE's name is what follows its last "/", so only names given
    // directly (the library's writer) can hold one.
    reasons.emplace_back(name.find('/') != std::string_view::npos
                             ? "its name holds \"/\", which readers refuse"
                         : name.find_first_of("\\:") != std::string_view::npos
                             ? "its name holds \"\\\" or \":\", which readers refuse"
                             : "its name is empty, \".\" or \"..\", which readers refuse");
  }
  if (valid && hasControlCharacter(name)) {
    reasons.emplace_back("its name holds a control character");
  }
  if (name.size() > record::kNameSize) {
    reasons.push_back("its name is " + std::to_string(name.size()) +
                      " bytes long; a name holds at most 13");
  }
  return reasons;
}

// A name of 11 bytes or fewer is followed by a NUL at byte 11 or earlier,
// so byte 12 may hold anything; a name of 12 bytes ends just before byte
// 12, which must be NUL or it reads as a 13th name byte; a name of 13 bytes
// ends with byte 12 itself.
std::optional<std::string> layoutProblem(std::string_view name, std::uint64_t size) {
  const unsigned actual = sharedByte(size);
  std::string reason;
  if (name.size() == record::kNameSize - 1 && actual != 0) {
    reason = "a name of 12 bytes holds only sizes whose bits 16-23 are zero (0 to 65535 bytes, "
             "or that plus a multiple of 16777216), or readers see a 13th name byte";
  } else if (name.size() == record::kNameSize &&
             actual != static_cast<unsigned char>(name.back())) {
    const std::uint64_t low = std::uint64_t{static_cast<unsigned char>(name.back())} << 16;
    reason = "a name of 13 bytes holds only sizes whose bits 16-23 equal its last byte, ";
    reason += hexByte(static_cast<unsigned char>(name.back()));
    reason += " (";
    reason += std::to_string(low);
    reason += " to ";
    reason += std::to_string(low + 0xFFFF);
    reason += " bytes, or that plus a multiple of 16777216)";
  } else {
    return std::nullopt;
  }
  reason += "; this file has ";
  reason += std::to_string(size);
  reason += " bytes (bits 16-23: ";
  reason += hexByte(actual);
  reason += "); a name of 11 bytes or fewer holds any size";
  return reason;
}

std::uint64_t archiveLength(std::uint64_t entries, std::uint64_t dataBytes) noexcept {
  if (entries > (UINT64_MAX - header::kSize) / record::kSize) {
    return UINT64_MAX;
  }
  const std::uint64_t total = directoryEnd(entries);
  return dataBytes > UINT64_MAX - total ? UINT64_MAX : total + dataBytes;
}

std::string tooManyEntries(std::uint64_t entries) {
  return std::to_string(entries) + " files; an archive holds at most 65535";
}

std::string tooLong(std::uint64_t length) {
  return "the archive would be " + std::to_string(length) +
         " bytes; it must stay below 4 GiB (at most 4294967295 bytes)";
}

} // namespace sorvel
