// The C interface: checking. The findings are those of filpac check, found
// by the same code on the bytes the handle holds (at least the header and
// the directory), so that every program gets the same verdict.
#include "filpac/archive_check.h"
#include "lib/archive_handle.h"
#include "lib/error_slot.h"

#include <memory>
#include <string>
#include <vector>

struct filpac_findings {
  struct Item {
    filpac_severity severity;
    std::int64_t entry; // -1: about the archive
    std::string message;
  };
  std::vector<Item> items;
};

using filpac::library::guarded;
using filpac::library::LibraryError;

extern "C" {

filpac_findings* filpac_check(const filpac_archive* archive, filpac_error* error) {
  return guarded(error, static_cast<filpac_findings*>(nullptr), [&]() -> filpac_findings* {
    if (archive == nullptr) {
      throw LibraryError(FILPAC_E_INVALID, 0, "filpac_check: no archive");
    }
    // A truncated directory is found again from the held bytes, which then
    // reach the end of the file: the same error as filpac check reports.
    const std::vector<filpac::Finding> found =
        filpac::checkArchive(archive->heldBytes(), archive->length);
    auto findings = std::make_unique<filpac_findings>();
    findings->items.reserve(found.size());
    for (const filpac::Finding& finding : found) {
      findings->items.push_back(
          {finding.severity == filpac::Finding::Severity::kError ? FILPAC_ERROR : FILPAC_WARNING,
           finding.entry ? std::int64_t{*finding.entry} : std::int64_t{-1}, finding.message});
    }
    return findings.release();
  });
}

size_t filpac_findings_count(const filpac_findings* findings) {
  return findings != nullptr ? findings->items.size() : 0;
}

size_t filpac_findings_count_of(const filpac_findings* findings, filpac_severity severity) {
  size_t count = 0;
  if (findings != nullptr) {
    for (const auto& item : findings->items) {
      count += item.severity == severity ? 1 : 0;
    }
  }
  return count;
}

filpac_severity filpac_finding_severity(const filpac_findings* findings, size_t i) {
  return findings != nullptr && i < findings->items.size() ? findings->items[i].severity
                                                           : FILPAC_ERROR;
}

int64_t filpac_finding_entry(const filpac_findings* findings, size_t i) {
  return findings != nullptr && i < findings->items.size() ? findings->items[i].entry : -1;
}

const char* filpac_finding_message(const filpac_findings* findings, size_t i) {
  return findings != nullptr && i < findings->items.size() ? findings->items[i].message.c_str()
                                                           : "";
}

void filpac_findings_free(filpac_findings* findings) {
  delete findings;
}

} // extern "C"
