// Where an archive is written to a path: checked before anything is
// written, and the file that becomes it, a temporary file in the archive's
// directory (unnamed where the file system allows, so that a run that is
// interrupted, even killed, leaves nothing behind), synced, and only then
// given the archive's name.
#pragma once

#include "filpac/create_rules.h"
#include "filpac/diagnostics.h"
#include "filpac/file_placement.h"

#include <string>
#include <string_view>
#include <vector>

namespace filpac {

// The archive's name is taken, and it is not to be replaced.
class TargetExists : public Failure {
public:
  TargetExists(std::string_view subject, std::string_view what) : Failure(subject, what) {}
};

class ArchiveTarget {
public:
  // Why the target was refused, for a caller that maps it to a code.
  enum class Problem { kNone, kExists, kNotReplaceable, kSystem };

  // Checks `path`; each problem is added to `refusals` with `path` as the
  // subject. `existsReason` is what an existing path without `replace` is
  // refused with.
  ArchiveTarget(std::string_view path, bool replace, std::string_view existsReason,
                std::vector<Refusal>& refusals);

  // The first problem found, and its system error (0 when none).
  Problem problem() const noexcept { return problem_; }
  int problemError() const noexcept { return problemError_; }

  // Makes the file the archive is written into.
  int open();

  // Syncs the complete file and gives it the archive's name: without
  // `replace` only where nothing stands, with it by a rename over what
  // stands there. The directory is synced last, so that the name too
  // survives a crash.
  void commit();

private:
  void refuse(std::vector<Refusal>& refusals, std::string_view reason, Problem problem,
              int errorCode = 0);

  std::string path_;
  std::string base_;
  bool replace_;
  std::string existsReason_;
  Problem problem_ = Problem::kNone;
  int problemError_ = 0;
  sorvel::UniqueFd directory_;
  TemporaryFile file_;
};

} // namespace filpac
