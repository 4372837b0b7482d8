/*
 * Draws a progress line over itself on a descriptor. update() asks the clock whether a redraw is
 * due and writes the text from line(); clear() erases it. Both go by `shown_`, which is true while
 * a line stands on the terminal.
 */
#include "filpac/progress.h"

#include "system/unique_fd.h"

#include <cstdio>

namespace filpac {
namespace {

std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// Carriage return and "erase to the end of the line".
constexpr std::string_view kErase = "\r\033[K";

} // namespace

// `start_` calls `clock_`, so `clock_` must stay declared before it; when disabled the clock is
// never read.
Progress::Progress(int fd, bool enabled, std::uint64_t totalEntries, std::uint64_t totalBytes,
                   Clock clock)
    : fd_(fd), enabled_(enabled), totalEntries_(totalEntries), totalBytes_(totalBytes),
      clock_(std::move(clock)),
      start_(enabled ? clock_() : std::chrono::steady_clock::time_point{}) {}

std::string Progress::line(std::uint64_t entriesDone, std::uint64_t totalEntries,
                           std::uint64_t bytesDone, std::uint64_t totalBytes) {
  // A total of 0 counts as done and avoids dividing by zero. The division truncates: 1.5 of 12.0
  // MiB gives 12.
  const std::uint64_t percent = totalBytes == 0 ? 100 : bytesDone * 100 / totalBytes;
  std::string text = "filpac: ";
  text += std::to_string(entriesDone);
  text += '/';
  text += std::to_string(totalEntries);
  text += " entries, ";
  text += mebibytes(bytesDone);
  text += " of ";
  text += mebibytes(totalBytes);
  text += ", ";
  text += std::to_string(percent);
  text += '%';
  return text;
}

void Progress::update(std::uint64_t entriesDone, std::uint64_t bytesDone) {
  if (!enabled_) {
    return;
  }
  const auto now = clock_();
  // With updates at 400, 500, 550 and 600 ms, those at 500 and 600 draw. After clear() the
  // interval no longer holds back the next one.
  if (now - start_ < kDelay || (shown_ && now - lastDrawn_ < kInterval)) {
    return;
  }
  std::string text(kErase);
  text += line(entriesDone, totalEntries_, bytesDone, totalBytes_);
  // The line is decoration: a failed write changes nothing.
  (void)sorvel::writeAll(fd_, text.data(), text.size());
  shown_ = true;
  lastDrawn_ = now;
}

void Progress::clear() {
  if (shown_) {
    (void)sorvel::writeAll(fd_, kErase.data(), kErase.size());
    shown_ = false;
  }
}

} // namespace filpac
