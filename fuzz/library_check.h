// The library's checking functions as weak references, for the fuzz targets
// of its C interface: a build of the library without its checking part
// still links them, the references are then null, and the targets check
// everything else (they test `filpac_check != nullptr` first).
#pragma once

#include "filpac/filpac.h"

extern "C" {
__attribute__((weak)) filpac_findings* filpac_check(const filpac_archive*, filpac_error*);
__attribute__((weak)) size_t filpac_findings_count(const filpac_findings*);
__attribute__((weak)) size_t filpac_findings_count_of(const filpac_findings*, filpac_severity);
__attribute__((weak)) filpac_severity filpac_finding_severity(const filpac_findings*, size_t);
__attribute__((weak)) int64_t filpac_finding_entry(const filpac_findings*, size_t);
__attribute__((weak)) const char* filpac_finding_message(const filpac_findings*, size_t);
__attribute__((weak)) void filpac_findings_free(filpac_findings*);
}
