// The kernel's requests, each answered on whichever of the session's
// threads took it. The tree never changes once mounted, so nothing here
// takes a lock; the one thing a thread owns is its read buffer.
//
// What the kernel may keep: names, attributes and missing names for a day
// (they never change), and every file's pages across opens (keep_cache), as
// the archive's bytes are taken to be what they were at the mount. A read
// of data that is no longer in the file (it was cut) is an EIO, and changes
// neither the size nor anything else the kernel holds.
//
// These functions are called by the FUSE library, through C, with no caller
// to unwind to: the only failure that can escape one is a buffer that
// cannot be had, which read() catches and answers with ENOMEM.
#include "filpac/mount_filesystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/statvfs.h>

namespace filpac::mount {
namespace {

constexpr double kForever = 86400.0;

const MountTree& treeOf(fuse_req_t request) {
  return static_cast<const Filesystem*>(fuse_req_userdata(request))->tree();
}

fuse_entry_param entryOf(const MountTree& tree, std::uint64_t node) {
  fuse_entry_param entry = {};
  entry.ino = node;
  entry.generation = 1;
  entry.attr = tree.attributes(node);
  entry.attr_timeout = kForever;
  entry.entry_timeout = kForever;
  return entry;
}

void initialize(void*, fuse_conn_info* connection) {
  // Listings carry the attributes (ls -l asks nothing more), always.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  }
  if ((connection->capable & FUSE_CAP_PARALLEL_DIROPS) != 0) {
    connection->want |= FUSE_CAP_PARALLEL_DIROPS;
  }
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const MountTree& tree = treeOf(request);
  const std::optional<std::uint64_t> node = tree.lookup(parent, name);
  if (!node) {
    // A name that is missing stays missing: node 0 asks the kernel to keep
    // the answer.
    if (tree.resolve(parent)) {
      fuse_entry_param missing = {};
      missing.entry_timeout = kForever;
      fuse_reply_entry(request, &missing);
      return;
    }
    fuse_reply_err(request, ENOENT);
    return;
  }
  const fuse_entry_param entry = entryOf(tree, *node);
  fuse_reply_entry(request, &entry);
}

void getattr(fuse_req_t request, fuse_ino_t node, fuse_file_info*) {
  const MountTree& tree = treeOf(request);
  if (!tree.resolve(node)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat attributes = tree.attributes(node);
  fuse_reply_attr(request, &attributes, kForever);
}

void open(fuse_req_t request, fuse_ino_t node, fuse_file_info* file) {
  const std::optional<NodeRef> ref = treeOf(request).resolve(node);
  if (!ref) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  if (ref->kind != NodeRef::Kind::kFile) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  if ((file->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
    return;
  }
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

// The calling thread's buffer for reads, grown to the largest read it
// served (the kernel asks for at most max_read bytes at a time).
std::byte* readBuffer(std::size_t size) {
  thread_local std::unique_ptr<std::byte[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < size) {
    buffer.reset();
    capacity = 0;
    buffer = std::make_unique_for_overwrite<std::byte[]>(size);
    capacity = size;
  }
  return buffer.get();
}

void read(fuse_req_t request, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  const MountTree& tree = treeOf(request);
  const std::optional<NodeRef> ref = tree.resolve(node);
  if (!ref || ref->kind != NodeRef::Kind::kFile) {
    fuse_reply_err(request, ref ? EISDIR : ENOENT);
    return;
  }
  const MountedArchive& mounted = tree.archive(ref->archive);
  const std::uint64_t entrySize = filpac_entry_size(mounted.archive.get(), ref->entry);
  const auto from = static_cast<std::uint64_t>(offset);
  if (offset < 0 || from >= entrySize || size == 0) {
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, entrySize - from));
  std::byte* buffer = nullptr;
  try {
    buffer = readBuffer(count);
  } catch (const std::bad_alloc&) {
    fuse_reply_err(request, ENOMEM);
    return;
  }
  const std::uint64_t at = filpac_entry_offset(mounted.archive.get(), ref->entry) + from;
  std::size_t received = 0;
  const int failed =
      sorvel::readAllAt(mounted.fd.get(), buffer, count, static_cast<off_t>(at), received);
  // Fewer bytes than the entry holds there: the file was cut under the
  // mount. The size the kernel knows stays; the bytes that are gone are an
  // error, as they would be on a disk that lost them.
  if (failed != 0 || received != count) {
    fuse_reply_err(request, EIO);
    return;
  }
  fuse_reply_buf(request, reinterpret_cast<const char*>(buffer), count);
}

// Both listings: plain names with their types, or names with their entries.
template <bool kPlus>
void listDirectory(fuse_req_t request, fuse_ino_t node, size_t size, off_t offset) {
  const MountTree& tree = treeOf(request);
  const std::optional<NodeRef> ref = tree.resolve(node);
  if (!ref || ref->kind == NodeRef::Kind::kFile) {
    fuse_reply_err(request, ref ? ENOTDIR : ENOENT);
    return;
  }
  std::unique_ptr<char[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<char[]>(size);
  } catch (const std::bad_alloc&) {
    fuse_reply_err(request, ENOMEM);
    return;
  }
  std::size_t used = 0;
  std::string name;
  tree.list(node, offset < 0 ? 0 : static_cast<std::uint64_t>(offset), [&](const Listed& line) {
    name.assign(line.name);
    const fuse_entry_param entry = entryOf(tree, line.node);
    const auto next = static_cast<off_t>(line.next);
    const std::size_t needed = kPlus
                                   ? fuse_add_direntry_plus(request, buffer.get() + used,
                                                            size - used, name.c_str(), &entry, next)
                                   : fuse_add_direntry(request, buffer.get() + used, size - used,
                                                       name.c_str(), &entry.attr, next);
    if (needed > size - used) {
      return false;
    }
    used += needed;
    return true;
  });
  fuse_reply_buf(request, buffer.get(), used);
}

void readdir(fuse_req_t request, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  listDirectory<false>(request, node, size, offset);
}

void readdirplus(fuse_req_t request, fuse_ino_t node, size_t size, off_t offset, fuse_file_info*) {
  listDirectory<true>(request, node, size, offset);
}

void statfs(fuse_req_t request, fuse_ino_t) {
  const MountTree& tree = treeOf(request);
  struct statvfs system = {};
  constexpr unsigned long kBlock = 4096;
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < tree.archiveCount(); ++k) {
    bytes += tree.archive(k).archive.length();
  }
  system.f_bsize = kBlock;
  system.f_frsize = kBlock;
  system.f_blocks = (bytes + kBlock - 1) / kBlock;
  system.f_files = tree.fileCount() + tree.archiveCount() + 1;
  system.f_namemax = 255;
  system.f_flag = ST_RDONLY;
  fuse_reply_statfs(request, &system);
}

fuse_lowlevel_ops makeOperations() {
  fuse_lowlevel_ops ops = {};
  ops.init = initialize;
  ops.lookup = lookup;
  ops.getattr = getattr;
  ops.open = open;
  ops.read = read;
  ops.readdir = readdir;
  ops.readdirplus = readdirplus;
  ops.statfs = statfs;
  return ops;
}

} // namespace

const fuse_lowlevel_ops& Filesystem::operations() noexcept {
  static const fuse_lowlevel_ops ops = makeOperations();
  return ops;
}

} // namespace filpac::mount
