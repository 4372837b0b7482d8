#include "system/error_text.h"

#include <cerrno>
#include <cstring>

namespace sorvel {

std::string_view errorCodeText(int errorCode) noexcept {
  // The C runtime words some of these otherwise ("Not enough space") and
  // has no text for the codes beyond its own (ELOOP, ENODATA); the seam
  // reports these, and a message reads as it does on Linux.
  switch (errorCode) {
  case ENOMEM:
    return "Cannot allocate memory";
  case ENAMETOOLONG:
    return "File name too long";
  case EXDEV:
    return "Invalid cross-device link";
  case ELOOP:
    return "Too many levels of symbolic links";
  case ENODATA:
    return "No data available";
  case ENOSYS:
    return "Function not implemented";
  case EILSEQ:
    return "Invalid or incomplete multibyte or wide character";
  default:
    break;
  }
  const std::string_view text = std::strerror(errorCode);
  // The C runtime's word for a code without a text of its own.
  return text == "Unknown error" ? std::string_view() : text;
}

} // namespace sorvel
