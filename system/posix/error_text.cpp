#include "system/error_text.h"

#include <cstring>

namespace sorvel {

std::string_view errorCodeText(int errorCode) noexcept {
  // The untranslated text; the tool never changes its locale. glibc can say
  // that a code has no text at all, and then the message is left without
  // one rather than given an invented "Unknown error" line.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  const char* description = ::strerrordesc_np(errorCode);
  return description != nullptr ? description : "";
#else
  return std::strerror(errorCode);
#endif
}

} // namespace sorvel
