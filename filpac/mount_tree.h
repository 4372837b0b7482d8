// What a mount shows: the archives' entries as a tree of read-only files,
// numbered for the kernel once and for the life of the mount.
//
// One archive: its files stand in the root. Several: each is a directory of
// the root, named by the last component of its path, in command-line order.
// An entry is a file of its size when extraction would write it: its name
// is UTF-8 and a plain file name, and its data lies inside the archive (an
// entry of size 0 always does, and is an empty file). Of the entries with
// one name that extraction would write, the later is the file, as
// extraction writes the later last; the others are not shown, and neither
// are the entries extraction refuses (filpac list shows them all).
//
// Node numbers: 1 is the root; with several archives, 2 + k is archive k's
// directory; the files of archive k follow, one number per entry (shown or
// not), from `firstFile` in directory order. So a number is found from an
// entry and an entry from a number by arithmetic, and the tree keeps no
// names of its own: one bit per entry beyond what the library holds, and
// the few entries that stand in for a later one of their name.
#pragma once

#include "system/unique_fd.h"

#include <filpac/filpac.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace filpac::mount {

inline constexpr std::uint64_t kRootNode = 1;

// One archive of the mount.
struct MountedArchive {
  sorvel::UniqueFd fd; // the archive file, which the data is read from; it outlives `archive`
  filpac::Archive archive;
  std::string name;      // its directory's name (several archives), else empty
  struct stat file = {}; // the archive file as it was opened: owner, times
  std::uint64_t directoryNode = kRootNode;
  std::uint64_t firstFile = 0; // the node of entry 0
  std::vector<bool> shown;     // by entry index
  // The shown entries whose name's last entry extraction refuses (its data
  // lies outside), sorted by name: lookups of their names end here.
  std::vector<std::uint32_t> byName;
};

// What a node is.
struct NodeRef {
  enum class Kind { kRoot, kDirectory, kFile } kind = Kind::kRoot;
  std::size_t archive = 0; // kDirectory, kFile
  std::uint32_t entry = 0; // kFile
};

// One line of a directory listing.
struct Listed {
  std::uint64_t node;
  std::string_view name;
  std::uint64_t next; // the offset that continues after it
};

class MountTree {
public:
  // The archives with their directory names; `file` must be set. Names must
  // differ when there are several (checked by the caller).
  explicit MountTree(std::vector<MountedArchive> archives, struct stat rootTimes);

  std::optional<NodeRef> resolve(std::uint64_t node) const noexcept;
  // The child of directory `parent` named `name`, if any.
  std::optional<std::uint64_t> lookup(std::uint64_t parent, std::string_view name) const;
  // The attributes of a node (which resolve() knows).
  struct stat attributes(std::uint64_t node) const noexcept;
  // Hands `add` the listing of directory `node` from `offset` (0: the
  // start, with "." and ".."), a line at a time, until it returns false
  // (that line was not taken) or the listing ends.
  void list(std::uint64_t node, std::uint64_t offset,
            const std::function<bool(const Listed&)>& add) const;

  const MountedArchive& archive(std::size_t k) const noexcept { return archives_[k]; }
  std::size_t archiveCount() const noexcept { return archives_.size(); }
  // Every node's number is below this.
  std::uint64_t nodeLimit() const noexcept { return nodeLimit_; }
  // Files shown, over all archives.
  std::uint64_t fileCount() const noexcept;

private:
  bool single() const noexcept { return archives_.size() == 1; }
  std::vector<MountedArchive> archives_;
  struct stat root_;
  std::uint64_t nodeLimit_ = 0;
};

// Decides which entries of `archive` are shown and fills `shown` and `byName`.
void chooseEntries(MountedArchive& archive);

} // namespace filpac::mount
