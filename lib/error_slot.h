// How the C interface reports failures: every exported function runs its
// work inside `guarded`, which turns whatever the library's C++ code raises
// into a code and a message in the caller's filpac_error, so that no
// exception ever crosses the C interface.
#pragma once

#include "filpac/filpac.h"

#include <string>
#include <string_view>

struct filpac_error {
  filpac_code code = FILPAC_OK;
  int system = 0;
  std::string message;
};

namespace filpac::library {

// A failure the library raises itself, with its code.
class LibraryError {
public:
  LibraryError(filpac_code code, int system, std::string message)
      : code_(code), system_(system), message_(std::move(message)) {}
  filpac_code code() const noexcept { return code_; }
  int system() const noexcept { return system_; }
  const std::string& message() const noexcept { return message_; }

private:
  filpac_code code_;
  int system_;
  std::string message_;
};

// Records a failure in `error` (which may be null). Never throws.
void setError(filpac_error* error, filpac_code code, int system, std::string_view message) noexcept;

// Records the exception being handled (inside a catch block) in `error`.
void setErrorFromCurrentException(filpac_error* error) noexcept;

// Runs `work`; on any exception records it in `error` and returns `failed`.
template <typename Work, typename Result>
Result guarded(filpac_error* error, Result failed, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    setErrorFromCurrentException(error);
    return failed;
  }
}

} // namespace filpac::library
