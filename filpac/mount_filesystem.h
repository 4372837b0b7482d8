// The FUSE file system of a mount: the kernel's requests answered from a
// MountTree, its entries' data read from the archive by offset.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include "filpac/mount_tree.h"

namespace filpac::mount {

class Filesystem {
public:
  explicit Filesystem(const MountTree& tree) noexcept : tree_(tree) {}
  // The operations, each of which finds the Filesystem as the session's
  // user data.
  static const fuse_lowlevel_ops& operations() noexcept;
  const MountTree& tree() const noexcept { return tree_; }

private:
  const MountTree& tree_;
};

} // namespace filpac::mount
