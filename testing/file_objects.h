// What the whole-binary tests make and look at in the file system, on
// either system: directories, links, file kinds and times, and files of a
// given size written only in places. Each call that Windows (or Wine) may
// lack reports the error, so that a test can skip saying why.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
// Linux's numbers of the signals Windows has not, so that the tests naming
// them build there; those tests skip on Windows before any is sent.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#endif

namespace sorvel::test {

// Makes the directory `path` (mode 0755 on Linux): 0, or the error.
int makeDirectory(const std::string& path);
// Makes a symbolic link at `path` to `target`: 0, or the error (Windows
// grants it only with a privilege or in developer mode; under Wine, which
// makes none, ENOSYS).
int makeSymbolicLink(const std::string& target, const std::string& path);
// Makes `path` a second name of the file `existing`: 0, or the error.
int makeHardLink(const std::string& existing, const std::string& path);

// What stands at a name, the name itself rather than what a link leads to.
enum class FileKind { kNone, kRegular, kDirectory, kSymbolicLink, kOther };
FileKind kindOf(const std::string& path);

// Sets the time the file at `path` was last written to `seconds` after
// 1970: 0, or the error.
int setModificationTime(const std::string& path, std::int64_t seconds);

// Writes `path` (created or emptied) as a file of `size` bytes holding
// each run's bytes at its offset and zeros elsewhere, the zeros left as
// holes where the file system keeps them so. Throws std::runtime_error on
// failure.
void writeSparseFile(const std::string& path, std::uint64_t size,
                     const std::vector<std::pair<std::uint64_t, std::string>>& runs);

// Whether the test runs as root, who reads every file whatever its mode
// (never on Windows).
bool runningAsRoot();

} // namespace sorvel::test
