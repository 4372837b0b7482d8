// Sets of input files for filpac create, and a model of the rules create
// holds them to, written apart from create's own checks, for the property
// test and the fuzz target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::test {

// One FILE operand: where it lies under the set's directory, its name in
// the archive (the last component of `path`) and its size.
struct SetFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t seed = 0; // decides the bytes written into it
};

// What create must do with a set.
struct Verdict {
  std::vector<std::string> refusedFiles; // FILE operands refused, in order
  bool archiveRefused = false;           // too many files, or too large for 4 GiB
  bool refused() const { return archiveRefused || !refusedFiles.empty(); }
};

// The name a FILE operand gets in the archive.
std::string_view lastComponent(std::string_view path);

// The model of the rules: a name must be valid UTF-8, not empty, "." or
// "..", free of "\", ":" and control characters (C0, DEL, C1, bidirectional), at most 13
// bytes, and fit the record with its size (12 bytes: bits 16-23 of the size
// zero; 13 bytes: equal to the last byte); no name twice (the later files
// are refused); the archive at most 4294967295 bytes.
Verdict judge(const std::vector<SetFile>& files);

// The name rule alone: a plain file name that extraction writes, valid
// UTF-8, not empty, "." or "..", free of "/", "\", ":" and control
// characters (C0, DEL, C1, bidirectional).
bool plainName(std::string_view name);

// Whether a file of this name can be made on this system, for the property
// tests, which draw another where it cannot: on Linux any name without "/";
// on Windows only valid UTF-8 without C0 control characters, "\", "/",
// ":", "*", "?", "\"", "<", ">" or "|", not ending in a dot or a space, and
// no device name (CON, NUL, COM1 ...) with or without an extension.
bool makeableHere(std::string_view name);
// Whether one record holds `name` (at most 13 bytes) with `size`: its 13th
// name byte is also bits 16-23 of the size, so a 12-byte name needs them
// zero and a 13-byte name needs them equal to its last byte.
bool fitsRecord(std::string_view name, std::uint64_t size);

// The size of the archive create writes from `files`: the 16-byte header,
// a 32-byte record per file and every file's data.
std::uint64_t archiveSize(const std::vector<SetFile>& files);

// Writes the files under `directory`, making the subdirectories their paths
// name. A file is sparse: a few runs of bytes drawn from its seed at its
// start, its end and around the 64 KiB steps, holes between, so that sets
// of many MiB cost little on a memory file system. The same path twice is
// written once.
void writeFileSet(const std::string& directory, const std::vector<SetFile>& files);

// What a reader recreates from the archive of an accepted set: each name
// and the path of the file it came from; the empty files only for a reader
// that writes entries of size zero (`keepsEmpty`: filpac extract does,
// sorvel does not).
std::map<std::string, std::string> expectedExtraction(const std::vector<SetFile>& files,
                                                      bool keepsEmpty = false);

// Whether a line of `text` begins with `prefix`.
bool hasLineStarting(std::string_view text, std::string_view prefix);

// Whether sorvel's standard output holds a "catch " line. Only a line that
// begins with it counts: a name may hold the word.
bool hasCatchLine(std::string_view out);

} // namespace sorvel::test
