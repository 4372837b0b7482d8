// The progress line of a long extraction: shown on standard error only when
// that is a terminal and the work has lasted more than half a second,
// redrawn in place, and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace filpac {

class Progress {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kInterval{100};

  // `enabled` is whether `fd` is a terminal. The clock is the steady clock
  // unless a test gives another.
  Progress(int fd, bool enabled, std::uint64_t totalEntries, std::uint64_t totalBytes,
           Clock clock = std::chrono::steady_clock::now);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { clear(); }

  // Records what is done so far and redraws the line when it is due.
  void update(std::uint64_t entriesDone, std::uint64_t bytesDone);
  // Removes the line, if one is shown (before any other text goes to the
  // terminal, and at the end).
  void clear();

  // "filpac: 3/10 entries, 1.5 MiB of 12.0 MiB, 12%"
  static std::string line(std::uint64_t entriesDone, std::uint64_t totalEntries,
                          std::uint64_t bytesDone, std::uint64_t totalBytes);

private:
  int fd_;
  bool enabled_;
  std::uint64_t totalEntries_;
  std::uint64_t totalBytes_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_{};
  bool shown_ = false;
};

} // namespace filpac
