// Writing a file into a directory so that nothing is ever written through
// what stands at its name: the data goes to a new temporary file in the
// same directory, which then takes the name in one step. A link, a device
// or a FIFO at the name is replaced, never opened; a file at the name is
// never truncated; and a run that stops half-way leaves no half-written file
// under the name. The names a temporary has on its way are removed by an
// interrupt too (filpac/interrupts.h).
#pragma once

#include "system/unique_fd.h"

#include <string>

namespace filpac {

class TemporaryFile {
public:
  // An unnamed file (O_TMPFILE), which leaves nothing behind whatever
  // happens, where the file system has them; a named hidden file
  // otherwise.
  enum class Kind { kUnnamedIfPossible, kNamed };

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // A temporary that never took its name is removed.
  ~TemporaryFile();

  // Creates the file in the directory `dirFd` (mode 0666 less the umask).
  // Returns 0 or the error code.
  int create(int dirFd, Kind kind = Kind::kUnnamedIfPossible);
  int fd() const noexcept { return file_.get(); }
  // Takes over `unnamed`, an unnamed file in the directory `dirFd` that
  // already holds the data (one a staged writer filled), to commit it.
  void adopt(int dirFd, sorvel::UniqueFd unnamed) noexcept;

  // Gives the file the name `name` in its directory and closes it. Without
  // `replace`, an object at the name stays and EEXIST is returned; with it,
  // the object at the name (not a directory) is replaced in one step, and
  // a regular file replaced so passes its permission bits (and its owner
  // and group, where the process may set them) to the new file first.
  // Returns 0 or the error code; on failure the temporary is removed, and
  // a file whose close failed (its data may not be stored) never keeps the
  // name: with `replace`, the old object stays.
  // `replaced`, when given, tells whether something stood at the name when
  // a replacing commit looked (false without `replace`).
  int commit(const std::string& name, bool replace, bool* replaced = nullptr);

private:
  int linkUnnamed(const std::string& name);
  int linkUnderTemporaryName();
  int renameNamed(const std::string& name, bool replace);
  void removeNamed() noexcept;
  bool takePermissionsOf(const std::string& name) noexcept;

  int dirFd_ = -1;
  sorvel::UniqueFd file_;
  std::string temporaryName_; // empty while the file has no name
  int slot_ = -1;             // its entry in the interrupt registry, or -1
};

} // namespace filpac
