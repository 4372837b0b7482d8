// What the seeded property tests draw from: a small, fast generator
// (splitmix64) whose sequence a seed fixes, so that a failing run is
// repeated by giving its seed again, and the settings a run takes from the
// environment (the seed, the number of steps).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sorvel::test {

// The value of the environment variable `name` as a number (decimal, or
// hex with 0x), or `fallback` when it is unset or empty.
inline std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t x = (state_ += 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool oneIn(std::uint64_t n) { return below(n) == 0; }
  template <typename T> const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

private:
  std::uint64_t state_;
};

} // namespace sorvel::test
