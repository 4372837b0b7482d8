#include "archive/windows_names.h"

#include <array>

namespace sorvel {
namespace {

char upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) {
      return false;
    }
  }
  return true;
}

bool isReservedDevice(std::string_view name) noexcept {
  // The device is named by what comes before the first dot, without the
  // spaces that end it.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : kDevices) {
    if (equalIgnoringCase(stem, device)) {
      return true;
    }
  }
  // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are names like others).
  return stem.size() == 4 &&
         (equalIgnoringCase(stem.substr(0, 3), "COM") ||
          equalIgnoringCase(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

} // namespace

WindowsNameProblem windowsNameProblem(std::string_view name) noexcept {
  name = name.substr(0, name.find('\0'));
  if (name.empty()) {
    return WindowsNameProblem::kNone;
  }
  if (isReservedDevice(name)) {
    return WindowsNameProblem::kReservedDevice;
  }
  if (name.back() == '.' || name.back() == ' ') {
    return WindowsNameProblem::kEndsInDotOrSpace;
  }
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) {
    return WindowsNameProblem::kReservedCharacter;
  }
  return WindowsNameProblem::kNone;
}

} // namespace sorvel
