#include "filpac/placement_forecast.h"

#include "system/directory.h"
#include "system/unique_fd.h"
#include "system/write_access.h"

#include <cerrno>

namespace filpac {

int creationRefusal(int dirFd) {
  return sorvel::creationRefusalIn(dirFd);
}

int replacementRefusal(int dirFd, const std::string& name) {
  return sorvel::replacementRefusalAt(dirFd, name);
}

MissingDirectory directoryCreationRefusal(const std::string& path) {
  // The same walk as the real run's: each prefix in turn, the first that is
  // missing is the first that is made.
  std::string parent = path.starts_with('/') ? "/" : ".";
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (const int error = sorvel::pathStands(prefix); error != 0) {
      if (error != ENOENT) {
        return {std::move(prefix), error};
      }
      sorvel::UniqueFd parentFd;
      if (const int opened = sorvel::openDirectory(parent, parentFd); opened != 0) {
        return {std::move(prefix), opened};
      }
      return {std::move(prefix), creationRefusal(parentFd.get())};
    }
    if (slash == std::string::npos) {
      return {std::move(prefix), 0};
    }
    parent = std::move(prefix);
  }
}

} // namespace filpac
