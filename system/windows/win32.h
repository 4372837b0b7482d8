// What the Windows side of the seam shares: the conversions between the
// library's UTF-8 and the system's UTF-16, and the system's error codes as
// the errno values that the rest of the tree reports.
#pragma once

#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace sorvel::windows {

// `text` (UTF-8) as UTF-16; false when it is not well-formed UTF-8, which
// the wide API could not name.
bool widen(std::string_view text, std::wstring& wide);

// `path` (UTF-8) as the wide path to hand to the system. One that reaches
// MAX_PATH (260) characters, joined to the working directory when it is
// relative, is made absolute and given the \\?\ prefix, which lifts the
// limit (and the system's own rewriting of the path, so it is normalised
// first); a shorter one goes as it is. False when it is not
// well-formed UTF-8.
bool systemPath(std::string_view path, std::wstring& wide);

// `wide` (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// The errno value nearest to a system error code (EIO for the ones
// without a counterpart).
int errnoFrom(DWORD error) noexcept;

// The wide path of `name` (UTF-8, a plain name) in the directory open as
// `directory` (kWorkingDirectory: the working directory). Returns 0 or the
// error code.
int pathIn(int directory, const std::string& name, std::wstring& joined);

// Whether `path` (UTF-8) names its place from a drive or a root rather
// than from a directory.
bool isAbsolute(std::string_view path) noexcept;

// Notes that the directory open as `fd` was opened by the path `opened`,
// for pathIn (best effort: nothing is noted when the path cannot be made
// whole).
void rememberDirectory(int fd, const std::wstring& opened);

// Whether a directory stands at `path` (links followed).
bool isDirectory(const std::wstring& path) noexcept;

// The handle behind a C runtime descriptor, INVALID_HANDLE_VALUE for none.
HANDLE handleOf(int fd) noexcept;

} // namespace sorvel::windows
