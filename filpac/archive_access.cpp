/*
 * Opens archives through the library's C interface and turns its error codes into C++ outcomes: an
 * archive, an empty optional with a reason, or an exception. Opening for use runs through opening
 * for checking, so the two differ only in what becomes of a file that is not an archive. The
 * listing and the texts then read from the open archive or from an Error such as the one raised
 * here.
 */
#include "filpac/archive_access.h"

#include "common/byte_view.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "filpac/diagnostics.h"
#include "filpac/name_quoting.h"

#include <memory>
#include <new>
#include <unistd.h>

namespace filpac {

namespace {

// Frees the error object on each way out of the scope that holds it, throws included.
struct ErrorDeleter {
  void operator()(filpac_error* error) const noexcept { filpac_error_free(error); }
};

} // namespace

Archive openArchive(std::string_view path) {
  std::string notArchive;
  std::optional<Archive> archive = openToCheck(path, notArchive);
  if (!archive) {
    throw Failure(quoteName(path), notArchive);
  }
  return std::move(*archive);
}

std::optional<Archive> openToCheck(std::string_view path, std::string& notArchive) {
  if (!sorvel::isValidUtf8(sorvel::asBytes(path))) {
    throw Failure(quoteName(path), "the path is not valid UTF-8");
  }
  const std::unique_ptr<filpac_error, ErrorDeleter> error(filpac_error_new());
  if (error == nullptr) {
    throw std::bad_alloc();
  }
  // Every command reads what there is of a directory cut short: list and
  // extract report it and go on, check reports it as its first finding.
  filpac_archive* opened =
      path == kStandardInputOperand
          ? filpac_open_fd(STDIN_FILENO, FILPAC_OPEN_PARTIAL, error.get())
          : filpac_open_path(std::string(path).c_str(), FILPAC_OPEN_PARTIAL, error.get());
  if (opened != nullptr) {
    return Archive::adopt(opened);
  }
  const filpac_code code = filpac_error_code(error.get());
  if (code == FILPAC_E_NOT_ARCHIVE) {
    // Copied into the caller's string, since the error object does not outlive this call.
    notArchive = filpac_error_reason(error.get());
    return std::nullopt;
  }
  // Raised as the same type as the failed allocation of the error object above, so a caller
  // handles both alike.
  if (code == FILPAC_E_NO_MEMORY) {
    throw std::bad_alloc();
  }
  throw Error(code, filpac_error_system(error.get()), filpac_error_message(error.get()),
              filpac_error_reason(error.get()));
}

std::vector<Listed> listEntries(const Archive& archive) {
  std::vector<Listed> entries(archive.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    entries[i] = {i, nameOf(archive, i), filpac_entry_size(archive.get(), i),
                  filpac_entry_offset(archive.get(), i)};
  }
  return entries;
}

std::string_view nameOf(const Archive& archive, std::uint32_t index) {
  std::size_t length = 0;
  const char* name = filpac_entry_name(archive.get(), index, &length);
  // A null name gives an empty view, whatever the length says.
  return name != nullptr ? std::string_view(name, length) : std::string_view();
}

std::string failureText(const Error& error) {
  switch (error.code()) {
  case FILPAC_E_SYSTEM:
  case FILPAC_E_TOO_LARGE:
    // With error number 0 there is no system text to give, so the case leaves the switch and the
    // library's reason is returned, as for an unlisted code.
    if (error.systemError() != 0) {
      return std::string(sorvel::systemErrorText(error.systemError()));
    }
    break;
  case FILPAC_E_ENDED_EARLY:
    return filpac_code_text(FILPAC_E_ENDED_EARLY);
  case FILPAC_E_NO_MEMORY:
    return "Out of memory";
  default:
    break;
  }
  return error.reason();
}

std::string truncationText(const Archive& archive) {
  return "the directory runs past the end of the file: " + std::to_string(archive.size()) + " of " +
         std::to_string(filpac_archive_declared_count(archive.get())) + " entries are there";
}

} // namespace filpac
