#include "filpac/json_output.h"

#include <string>

namespace filpac {

Json jsonText(std::string_view bytes) {
  // Dumping with the replacing handler turns every invalid byte into U+FFFD;
  // reading that back gives a string that is valid UTF-8.
  const std::string encoded =
      Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json::parse(encoded);
}

void writeJsonLine(sorvel::OutputStream& out, const Json& object) {
  out.write(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  out.write("\n");
}

} // namespace filpac
