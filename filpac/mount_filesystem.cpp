// The kernel's requests, each answered on whichever of the session's
// threads took it. The tree never changes once mounted, so nothing here
// takes a lock.
//
// What the kernel may keep: names, attributes and missing names for a day
// (they never change), every directory's listing across opens, and every
// file's pages across opens (keep_cache), as the archive's bytes are taken
// to be what they were at the mount. A read
// of data that is no longer in the file (it was cut) is an EIO, and changes
// neither the size nor anything else the kernel holds.
//
// These functions are called by the FUSE library, through C, with no caller
// to unwind to: the only failure that can escape one is a listing's buffer
// that cannot be had, which is caught there and answered with ENOMEM.
#include "filpac/mount_filesystem.h"

#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace filpac::mount {
namespace {

constexpr double kForever = 86400.0;
constexpr std::size_t kPage = 4096;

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
  // Data spliced from the archive's pages, without a copy through memory.
  if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
    connection->want |= FUSE_CAP_SPLICE_WRITE;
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

// Each serving thread's pipe, which a read's bytes pass through on their
// way from the archive's pages to the kernel's, without a copy.
class ReadPipe {
public:
  // The pipe, able to hold `size` bytes, or -1 when none can be had (the
  // read is then copied through memory).
  int writeEnd(std::size_t size) noexcept {
    if (!in_.valid()) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
      }
      out_ = sorvel::UniqueFd(ends[0]);
      in_ = sorvel::UniqueFd(ends[1]);
      capacity_ = static_cast<std::size_t>(std::max(::fcntl(in_.get(), F_GETPIPE_SZ), 0));
    }
    // Data that starts inside a page takes one page more of the pipe.
    if (capacity_ < size + kPage) {
      const int grown = ::fcntl(in_.get(), F_SETPIPE_SZ, static_cast<int>(size + kPage));
      if (grown < 0) {
        return -1;
      }
      capacity_ = static_cast<std::size_t>(grown);
    }
    return in_.get();
  }
  int readEnd() const noexcept { return out_.get(); }
  // Anything left in the pipe would open the next read's answer: a pipe
  // not empty after an answer is replaced.
  void settle() noexcept {
    int left = 0;
    if (::ioctl(out_.get(), FIONREAD, &left) != 0 || left != 0) {
      out_.reset();
      in_.reset();
    }
  }

private:
  sorvel::UniqueFd out_;
  sorvel::UniqueFd in_;
  std::size_t capacity_ = 0;
};

// Answers a read with `count` bytes of `fd` at `at`, all of them or an
// error. Data that is no longer in the file (it was cut under the mount)
// is an EIO, as it would be on a disk that lost it: a short answer would
// have the kernel take the file for shorter than its attributes say. The
// bytes are spliced into this thread's pipe first and counted there, and
// FUSE takes them from the pipe (splicing them on to the kernel where the
// kernel allows it); where splicing cannot be had, they are read into
// memory and counted there.
void replyData(fuse_req_t request, int fd, off_t at, std::size_t count) {
  static thread_local ReadPipe pipe;
  if (const int into = pipe.writeEnd(count); into >= 0) {
    off_t position = at;
    std::size_t moved = 0;
    int failure = 0;
    while (moved < count) {
      const ssize_t got =
          ::splice(fd, &position, into, nullptr, count - moved, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (got > 0) {
        moved += static_cast<std::size_t>(got);
      } else if (got == 0) {
        // The file ends before the entry's data does.
        failure = EIO;
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
    if (failure == 0) {
      fuse_bufvec data = {};
      data.count = 1;
      data.buf[0].size = count;
      data.buf[0].flags = FUSE_BUF_IS_FD;
      data.buf[0].fd = pipe.readEnd();
      (void)fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
      pipe.settle();
      return;
    }
    pipe.settle();
    if (failure == EIO) {
      fuse_reply_err(request, EIO);
      return;
    }
    // Any other failure (a file system that cannot splice, above all) is
    // left to a read into memory, which fails again if it must.
  }
  std::unique_ptr<char[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<char[]>(count);
  } catch (const std::bad_alloc&) {
    fuse_reply_err(request, ENOMEM);
    return;
  }
  std::size_t received = 0;
  if (const int failed = sorvel::readAllAt(fd, buffer.get(), count, at, received); failed != 0) {
    fuse_reply_err(request, failed);
    return;
  }
  if (received < count) {
    fuse_reply_err(request, EIO);
    return;
  }
  fuse_reply_buf(request, buffer.get(), count);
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
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, entrySize - from));
  const auto at = static_cast<off_t>(filpac_entry_offset(mounted.archive.get(), ref->entry) + from);
  replyData(request, mounted.fd.get(), at, count);
}

// A directory's listing never changes: the kernel keeps the first one it
// reads and lists from it again, asking only to open the directory (and
// the names it found stay known for a day, with their attributes).
void opendir(fuse_req_t request, fuse_ino_t node, fuse_file_info* directory) {
  const std::optional<NodeRef> ref = treeOf(request).resolve(node);
  if (!ref || ref->kind == NodeRef::Kind::kFile) {
    fuse_reply_err(request, ref ? ENOTDIR : ENOENT);
    return;
  }
  directory->cache_readdir = 1;
  directory->keep_cache = 1;
  fuse_reply_open(request, directory);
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
  ops.opendir = opendir;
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
