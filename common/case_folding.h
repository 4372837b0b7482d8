// Whether two names differ only in case, as a case-insensitive file system
// (Windows') sees them: each character is replaced by its simple case
// folding (Unicode's mapping of a character to one other, "A" to "a", "Σ"
// and "ς" to "σ"), and names equal after that are one name there. Foldings
// into several characters ("ß" to "ss") are not applied, so that "STRASSE"
// and "straße" stay two names and folding keeps every name's length in
// characters. A file system may match fewer pairs than this (Windows
// compares by its own table of upper cases, under which the Kelvin sign
// and "k" differ): the warning errs on the side of the pairs Unicode calls
// equal. The table is common/case_folding_table.inc,
// written by tools/make_case_folding.py.
#pragma once

#include <string>
#include <string_view>

namespace sorvel {

// Whether the file systems of this platform ignore case, so that names
// which differ only in case are one file: true on Windows.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

// `text` with every character of its valid UTF-8 prefix folded; the bytes
// from the first invalid sequence on are kept as they are.
std::string foldCase(std::string_view text);

// Whether `a` and `b` differ, but not once folded.
bool differOnlyInCase(std::string_view a, std::string_view b);

} // namespace sorvel
