// Names that are plain file names on Linux but not on Windows, where the
// system would open a device instead, drop part of the name, or refuse it.
// The tools refuse them on Windows, beside the rules of every platform
// (':' and '\' are refused there already).
#pragma once

#include <string_view>

namespace sorvel {

enum class WindowsNameProblem {
  kNone,
  // CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, with or
  // without an extension ("nul.txt" is the device too, and so is "CON .x":
  // Windows drops the spaces before the dot).
  kReservedDevice,
  // The name's last character is a dot or a space, which Windows drops:
  // "A." would be written as "A".
  kEndsInDotOrSpace,
  // One of < > " | ? *, which Windows refuses in a file name (wildcards and
  // redirections in its shells).
  kReservedCharacter,
};

// What Windows would do wrong with `name` (its bytes before the first NUL),
// the first problem in the order above.
WindowsNameProblem windowsNameProblem(std::string_view name) noexcept;

// Whether the tools refuse such names here: on Windows only.
#ifdef _WIN32
inline constexpr bool kRefuseWindowsNames = true;
#else
inline constexpr bool kRefuseWindowsNames = false;
#endif

} // namespace sorvel
