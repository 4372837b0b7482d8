// filpac check on the library's checking: the library finds (the same
// findings as every program gets from filpac_check), filpac renders them.
#include "filpac/archive_access.h"
#include "filpac/command_runs.h"
#include "filpac/diagnostics.h"
#include "filpac/json_output.h"
#include "filpac/name_quoting.h"

#include <optional>
#include <string>
#include <vector>

namespace filpac {
namespace {

// Entry 3 named A gives "entry 3 A"; an entry with an empty name gives just "entry 3", with no
// trailing space.
std::string entryLabel(std::uint32_t index, const std::string& name) {
  std::string label = "entry " + std::to_string(index);
  if (!name.empty()) {
    label += ' ';
    label += quoteName(name);
  }
  return label;
}

} // namespace

// Checks the one archive at index and writes its findings as text lines or as a single JSON line.
// The exit status is shared through context by all archives of the run.
void runCheck(const Invocation& invocation, std::size_t index, Context& context) {
  const std::string& archivePath = invocation.archives.at(index);
  std::string notArchive;
  const std::optional<Archive> archive = openToCheck(archivePath, notArchive);
  std::vector<Finding> findings;
  if (archive) {
    findings = archive->check();
  } else {
    // A file that cannot be taken as an archive becomes one error without an entry, so counting
    // and output below need no separate path for it.
    findings.push_back({FILPAC_ERROR, std::nullopt, notArchive});
  }
  std::size_t errors = 0;
  std::size_t warnings = 0;
  for (const Finding& finding : findings) {
    ++(finding.severity == FILPAC_ERROR ? errors : warnings);
  }
  const bool ok = errors == 0 && (!invocation.strict || warnings == 0);
  // The status is only ever set to failure, so a good archive does not hide a bad one checked
  // before it.
  if (!ok) {
    context.status = kFailure;
  }
  // Call this only for a finding that has an entry. The finding made above for a file that is no
  // archive has none, so the empty optional is not dereferenced.
  const auto nameOf = [&archive](const Finding& finding) {
    return archive->entry(*finding.entry).name;
  };
  const std::string path = quoteName(archivePath);
  if (invocation.json) {
    Json list = Json::array();
    for (const Finding& finding : findings) {
      Json item = {{"severity", finding.severity == FILPAC_ERROR ? "error" : "warning"}};
      // A finding about the archive as a whole leaves out both keys instead of writing null.
      if (finding.entry) {
        item["entry"] = *finding.entry;
        item["name"] = jsonText(nameOf(finding));
      }
      item["message"] = finding.message;
      list.push_back(std::move(item));
    }
    writeJsonLine(context.out, {{"archive", jsonText(archivePath)},
                                {"ok", ok},
                                {"errors", errors},
                                {"warnings", warnings},
                                {"findings", list}});
    return;
  }
  for (const Finding& finding : findings) {
    std::string line = path + ": ";
    if (finding.entry) {
      line += entryLabel(*finding.entry, nameOf(finding)) + ": ";
    }
    line += finding.severity == FILPAC_ERROR ? "error: " : "warning: ";
    line += finding.message;
    line += '\n';
    context.out.write(line);
  }
  std::string summary = path + ": ";
  // OK stands for no findings at all, not for the ok flag: two warnings without --strict still
  // print "0 errors, 2 warnings" while the status stays a success.
  if (findings.empty()) {
    summary += "OK";
  } else {
    summary += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
               std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  }
  summary += '\n';
  context.out.write(summary);
}

} // namespace filpac
