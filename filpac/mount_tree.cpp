#include "filpac/mount_tree.h"

#include <algorithm>

namespace filpac::mount {
namespace {

std::string_view nameOf(const filpac::Archive& archive, std::uint32_t index) noexcept {
  std::size_t length = 0;
  const char* name = filpac_entry_name(archive.get(), index, &length);
  return {name, length};
}

// As extraction decides: a size of 0 is always in bounds, other data must
// lie wholly inside the archive's length when it was opened.
bool dataInside(const filpac::Archive& archive, std::uint32_t index) noexcept {
  const std::uint32_t size = filpac_entry_size(archive.get(), index);
  const std::uint32_t offset = filpac_entry_offset(archive.get(), index);
  const std::uint32_t length = archive.length();
  return size == 0 || (offset < length && size <= length - offset);
}

// Directory listings: 0 is ".", 1 is "..", and 2 + i the i-th child (an
// entry index, or an archive in the root of several).
constexpr std::uint64_t kFirstChild = 2;

} // namespace

void chooseEntries(MountedArchive& mounted) {
  const filpac::Archive& archive = mounted.archive;
  const std::uint32_t count = archive.size();
  const auto candidate = [&archive](std::uint32_t i) {
    return filpac_entry_name_valid(archive.get(), i) != 0 && dataInside(archive, i);
  };
  mounted.shown.assign(count, false);
  mounted.byName.clear();
  // The library's index finds the last entry of each name: that one is the
  // file when extraction would write it, and no earlier one of its name is.
  // Only when extraction refuses the last does an earlier one stand in:
  // the last candidate of that name, found among the few such.
  std::vector<std::uint32_t> standIns;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!candidate(i)) {
      continue;
    }
    const std::optional<std::uint32_t> last = archive.locate(nameOf(archive, i));
    if (last && *last == i) {
      mounted.shown[i] = true;
    } else if (last && !candidate(*last)) {
      standIns.push_back(i);
    }
  }
  // By name, and of one name the later entry last.
  std::stable_sort(standIns.begin(), standIns.end(), [&archive](std::uint32_t a, std::uint32_t b) {
    return nameOf(archive, a) < nameOf(archive, b);
  });
  for (std::size_t k = 0; k < standIns.size(); ++k) {
    if (k + 1 == standIns.size() ||
        nameOf(archive, standIns[k]) != nameOf(archive, standIns[k + 1])) {
      mounted.shown[standIns[k]] = true;
      mounted.byName.push_back(standIns[k]);
    }
  }
  mounted.byName.shrink_to_fit();
}

MountTree::MountTree(std::vector<MountedArchive> archives, struct stat rootTimes)
    : archives_(std::move(archives)), root_(rootTimes) {
  std::uint64_t next = single() ? kRootNode + 1 : kRootNode + 1 + archives_.size();
  for (std::size_t k = 0; k < archives_.size(); ++k) {
    MountedArchive& mounted = archives_[k];
    mounted.directoryNode = single() ? kRootNode : kRootNode + 1 + k;
    mounted.firstFile = next;
    next += mounted.archive.size();
    if (mounted.byName.empty() && mounted.shown.empty()) {
      chooseEntries(mounted);
    }
  }
  nodeLimit_ = next;
}

std::uint64_t MountTree::fileCount() const noexcept {
  std::uint64_t count = 0;
  for (const MountedArchive& mounted : archives_) {
    count +=
        static_cast<std::uint64_t>(std::count(mounted.shown.begin(), mounted.shown.end(), true));
  }
  return count;
}

std::optional<NodeRef> MountTree::resolve(std::uint64_t node) const noexcept {
  if (node == kRootNode) {
    return NodeRef{};
  }
  if (node < kRootNode || node >= nodeLimit_) {
    return std::nullopt;
  }
  if (!single() && node < kRootNode + 1 + archives_.size()) {
    return NodeRef{NodeRef::Kind::kDirectory, static_cast<std::size_t>(node - kRootNode - 1), 0};
  }
  // The archive whose files hold it: the last one starting at or before it.
  const auto after =
      std::upper_bound(archives_.begin(), archives_.end(), node,
                       [](std::uint64_t n, const MountedArchive& a) { return n < a.firstFile; });
  const std::size_t k = static_cast<std::size_t>(after - archives_.begin()) - 1;
  const auto entry = static_cast<std::uint32_t>(node - archives_[k].firstFile);
  if (!archives_[k].shown[entry]) {
    return std::nullopt;
  }
  return NodeRef{NodeRef::Kind::kFile, k, entry};
}

std::optional<std::uint64_t> MountTree::lookup(std::uint64_t parent, std::string_view name) const {
  const std::optional<NodeRef> ref = resolve(parent);
  if (!ref || ref->kind == NodeRef::Kind::kFile) {
    return std::nullopt;
  }
  if (ref->kind == NodeRef::Kind::kRoot && !single()) {
    for (const MountedArchive& mounted : archives_) {
      if (mounted.name == name) {
        return mounted.directoryNode;
      }
    }
    return std::nullopt;
  }
  const MountedArchive& mounted = archives_[ref->archive];
  // The library's index finds the later of one name in constant time; that
  // is the file unless extraction refuses it (its data lies outside), and
  // then the sorted list of the entries that stand in for such decides.
  if (const std::optional<std::uint32_t> found = mounted.archive.locate(name);
      found && mounted.shown[*found]) {
    return mounted.firstFile + *found;
  }
  const auto at = std::lower_bound(mounted.byName.begin(), mounted.byName.end(), name,
                                   [&mounted](std::uint32_t index, std::string_view wanted) {
                                     return nameOf(mounted.archive, index) < wanted;
                                   });
  if (at != mounted.byName.end() && nameOf(mounted.archive, *at) == name) {
    return mounted.firstFile + *at;
  }
  return std::nullopt;
}

struct stat MountTree::attributes(std::uint64_t node) const noexcept {
  struct stat result = {};
  const std::optional<NodeRef> ref = resolve(node);
  if (!ref) {
    return result;
  }
  const struct stat& origin =
      ref->kind == NodeRef::Kind::kRoot && !single() ? root_ : archives_[ref->archive].file;
  result.st_ino = node;
  result.st_uid = origin.st_uid;
  result.st_gid = origin.st_gid;
  result.st_atim = origin.st_mtim;
  result.st_mtim = origin.st_mtim;
  result.st_ctim = origin.st_mtim;
  result.st_blksize = 4096;
  if (ref->kind == NodeRef::Kind::kFile) {
    result.st_mode = S_IFREG | 0444;
    result.st_nlink = 1;
    result.st_size = filpac_entry_size(archives_[ref->archive].archive.get(), ref->entry);
    result.st_blocks = (result.st_size + 511) / 512;
  } else {
    result.st_mode = S_IFDIR | 0555;
    const bool holdsDirectories = ref->kind == NodeRef::Kind::kRoot && !single();
    result.st_nlink = 2 + (holdsDirectories ? archives_.size() : 0);
  }
  return result;
}

void MountTree::list(std::uint64_t node, std::uint64_t offset,
                     const std::function<bool(const Listed&)>& add) const {
  const std::optional<NodeRef> ref = resolve(node);
  if (!ref || ref->kind == NodeRef::Kind::kFile) {
    return;
  }
  const std::uint64_t parentNode =
      ref->kind == NodeRef::Kind::kDirectory ? kRootNode : node; // the root is its own parent
  if (offset == 0 && !add({node, ".", 1})) {
    return;
  }
  if (offset <= 1 && !add({parentNode, "..", kFirstChild})) {
    return;
  }
  std::uint64_t position = std::max(offset, kFirstChild) - kFirstChild;
  if (ref->kind == NodeRef::Kind::kRoot && !single()) {
    for (; position < archives_.size(); ++position) {
      const MountedArchive& mounted = archives_[position];
      if (!add({mounted.directoryNode, mounted.name, kFirstChild + position + 1})) {
        return;
      }
    }
    return;
  }
  const MountedArchive& mounted = archives_[ref->archive];
  const std::uint32_t count = mounted.archive.size();
  for (; position < count; ++position) {
    const auto index = static_cast<std::uint32_t>(position);
    if (mounted.shown[index] && !add({mounted.firstFile + index, nameOf(mounted.archive, index),
                                      kFirstChild + position + 1})) {
      return;
    }
  }
}

} // namespace filpac::mount
