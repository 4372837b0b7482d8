// Names as filpac prints them: escaped the way GNU tar quotes names by
// default, so that no name from an archive can drive a terminal.
#pragma once

#include <string>
#include <string_view>

namespace filpac {

// Backslash escapes for \a \b \t \n \v \f \r and for the backslash itself;
// every other character a terminal would act on (NUL and the other C0
// controls, DEL, and every byte of a C1 or bidirectional control) and every
// byte that is not part of a valid UTF-8 character as a three-digit octal
// escape ("\033"). Printable characters, multi-byte ones included, stay as
// they are.
std::string quoteName(std::string_view name);

} // namespace filpac
