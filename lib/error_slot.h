// How the C interface reports failures: every exported function runs its
// work inside `guarded`, which turns whatever the library's C++ code raises
// into a code and a message in the caller's filpac_error, so that no
// exception ever crosses the C interface.
#pragma once

#include "filpac/filpac.h"

#include <cstddef>
#include <string>
#include <string_view>

struct filpac_error {
  filpac_code code = FILPAC_OK;
  int system = 0;
  std::string message;
  // Where the reason starts in `message`, after "SUBJECT: " (0: no subject).
  std::size_t reasonAt = 0;
};

namespace filpac::library {

// A failure the library raises itself, with its code.
class LibraryError {
public:
  LibraryError(filpac_code code, int system, std::string message)
      : code_(code), system_(system), message_(std::move(message)) {}
  // "SUBJECT: REASON", of which filpac_error_reason() gives REASON.
  LibraryError(filpac_code code, int system, std::string_view subject, std::string_view reason)
      : code_(code), system_(system), reasonAt_(subject.size() + 2) {
    message_.reserve(reasonAt_ + reason.size());
    message_.append(subject).append(": ").append(reason);
  }
  filpac_code code() const noexcept { return code_; }
  int system() const noexcept { return system_; }
  const std::string& message() const noexcept { return message_; }
  std::size_t reasonAt() const noexcept { return reasonAt_; }

private:
  filpac_code code_;
  int system_;
  std::string message_;
  std::size_t reasonAt_ = 0;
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
