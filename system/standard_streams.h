// What a run starts with: the three standard descriptors and the argument
// list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sorvel {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Whether text lines end with CR LF here (Windows) rather than LF: what
// sorvel's table and catch lines use on standard output.
#ifdef _WIN32
inline constexpr bool kTextLinesEndWithCrLf = true;
#else
inline constexpr bool kTextLinesEndWithCrLf = false;
#endif

// A standard descriptor that is closed at start would be handed out by the
// next open(), and text meant for the console would then land in an archive
// or an extracted file. Fills descriptor `fd` with the null device opened
// read-only when it is closed, so writes to it fail; returns whether it was
// closed. Call it for 0, 1 and 2 in that order.
bool occupyIfClosed(int fd) noexcept;

// Whether `fd` is a terminal (on Windows: a console).
bool isTerminal(int fd) noexcept;

// Shows `size` bytes of UTF-8 text on the terminal open as `fd`: on Linux
// the bytes as they are; on Windows through the console's wide output, so
// that every character appears as itself whatever the console's code page
// (bytes that are not UTF-8 appear as U+FFFD). Written whole; returns 0 or
// the error code.
int writeToTerminal(int fd, const char* data, std::size_t size) noexcept;

// A closed pipe on standard output must fail the writes (EPIPE) instead of
// ending the process half-way; where the system would end it with a
// signal, the signal is ignored from here on.
void ignoreBrokenPipes() noexcept;

// Ends the process as one whose reader of standard output went away ends
// without a handler: on Linux by SIGPIPE, which ignoreBrokenPipes held
// off (a shell shows status 141). Returns the status to end with should
// the process still run (128 + SIGPIPE, 141, on Windows too, which has no
// such signal).
int endByBrokenPipe() noexcept;

// The arguments as UTF-8 strings, the program's name first. On Linux they
// are argv's bytes as given; on Windows the wide command line converted,
// because argv there holds them in the legacy code page, which loses every
// character outside it.
std::vector<std::string> programArguments(int argc, char** argv);

} // namespace sorvel
