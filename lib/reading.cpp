// The C interface: opening an archive, its entries, the name index, and
// reading entry data (whole, by range, in place, to a descriptor, as a
// stream).
//
// Every archive, wherever its bytes are, is opened the same way: its header
// and directory are brought into memory (the caller's block, the file's
// held bytes, or what the caller's function returned), its header decoded
// there once, and each record decoded in place whenever it is asked for, so
// that no decoded copy of the directory is held. Entry data is read only
// when asked for, by offset, so that nothing here has a position that two
// threads could share: a pread, a kernel copy with an explicit offset, a
// call of the caller's function with an offset, or plain memory.
#include "lib/archive_handle.h"
#include "lib/error_slot.h"

#include "archive/entry_class.h"
#include "archive/entry_name.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "extraction/extraction.h"
#include "filpac/archive_source.h"
#include "filpac/diagnostics.h"
#include "filpac/name_quoting.h"
#include "system/unique_fd.h"
#include "unpack/entry_data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

struct filpac_reader {
  const filpac_archive* archive = nullptr;
  std::uint32_t index = 0;
  std::uint64_t position = 0;
};

namespace {

using filpac::library::guarded;
using filpac::library::LibraryError;

// How filpac_copy_to_fd moves data read through the caller's function.
constexpr std::size_t kCallbackCopyBuffer = std::size_t{256} << 10;

// The largest archive: every offset in the format is 32 bits.
constexpr std::uint64_t kLargestArchive = std::numeric_limits<std::uint32_t>::max();

// The label of a source that has no path.
constexpr std::string_view kUnnamed = "archive";

[[noreturn]] void fail(filpac_code code, int system, std::string message) {
  throw LibraryError(code, system, std::move(message));
}

// "SUBJECT: REASON", whose reason filpac_error_reason() gives.
[[noreturn]] void failOn(filpac_code code, int system, std::string_view subject,
                         std::string_view reason) {
  throw LibraryError(code, system, subject, reason);
}

// "entry 3 B.TXT", or "entry 3" for an empty name.
std::string entryLabel(const filpac_archive& archive, std::uint32_t index) {
  std::string label = "entry " + std::to_string(index);
  if (const std::string_view name = archive.name(index); !name.empty()) {
    label += ' ';
    label += filpac::quoteName(name);
  }
  return label;
}

// "a.pac: entry 3 B.TXT: what"
std::string aboutEntry(const filpac_archive& archive, std::uint32_t index, std::string_view what) {
  std::string message = archive.label;
  message += ": ";
  message += entryLabel(archive, index);
  message += ": ";
  message += what;
  return message;
}

const filpac_archive& archiveOf(const filpac_archive* archive) {
  if (archive == nullptr) {
    fail(FILPAC_E_INVALID, 0, "no archive (NULL)");
  }
  return *archive;
}

// Entry `index`, which must exist, decoded.
sorvel::DirectoryEntry entryOf(const filpac_archive& archive, std::uint32_t index) {
  if (index >= archive.entries.size()) {
    fail(FILPAC_E_INVALID, 0,
         archive.label + ": entry " + std::to_string(index) + ": no such entry (it has " +
             std::to_string(archive.entries.size()) + ")");
  }
  return archive.entries[index];
}

// Entry `index`, which must exist and have its data inside the archive.
sorvel::DirectoryEntry readableEntry(const filpac_archive& archive, std::uint32_t index) {
  const sorvel::DirectoryEntry entry = entryOf(archive, index);
  if (!sorvel::dataInBounds(entry, archive.length)) {
    fail(FILPAC_E_DATA_OUTSIDE, 0,
         aboutEntry(archive, index, filpac_code_text(FILPAC_E_DATA_OUTSIDE)));
  }
  return entry;
}

[[noreturn]] void endedEarly(const filpac_archive& archive, std::uint32_t index) {
  fail(FILPAC_E_ENDED_EARLY, ENODATA, aboutEntry(archive, index, filpac::kArchiveEndedEarly));
}

[[noreturn]] void cannotWrite(const filpac_archive& archive, std::uint32_t index, int system) {
  fail(FILPAC_E_SYSTEM, system,
       aboutEntry(archive, index, filpac::withReason("cannot write", system)));
}

[[noreturn]] void cannotRead(const filpac_archive& archive, std::uint32_t index, int system) {
  if (system == ENODATA) {
    endedEarly(archive, index);
  }
  fail(FILPAC_E_SYSTEM, system,
       aboutEntry(archive, index, filpac::withReason("cannot read", system)));
}

// Reads exactly `size` bytes at `offset` of an archive read through the
// caller's function. Returns false when the archive ended first; a failed
// call or one that returns more than it was asked for raises.
bool readThroughCallback(const filpac_archive& archive, void* to, std::uint64_t size,
                         std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(to);
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(size - done);
    const std::int64_t got = archive.readAt(archive.context, bytes + done, want, offset + done);
    if (got < 0 || static_cast<std::uint64_t>(got) > want) {
      fail(FILPAC_E_CALLBACK, 0,
           archive.label + ": " +
               (got < 0 ? "the read function failed"
                        : "the read function returned more than asked") +
               " (" + std::to_string(want) + " bytes at " + std::to_string(offset + done) + ")");
    }
    if (got == 0) {
      return false;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Reads the `size` bytes at `offset` of the archive, which lie inside it,
// for entry `index` (named in messages).
void readArchiveBytes(const filpac_archive& archive, std::uint32_t index, void* to,
                      std::uint64_t size, std::uint64_t offset) {
  if (size == 0) {
    return;
  }
  if (archive.wholeInMemory()) {
    std::memcpy(to, archive.heldBytes().data() + offset, static_cast<std::size_t>(size));
    return;
  }
  if (archive.source == filpac_archive::Source::kCallback) {
    if (!readThroughCallback(archive, to, size, offset)) {
      endedEarly(archive, index);
    }
    return;
  }
  std::size_t received = 0;
  if (const int error = sorvel::readAllAt(archive.image.file(), to, static_cast<std::size_t>(size),
                                          static_cast<off_t>(offset), received);
      error != 0) {
    cannotRead(archive, index, error);
  }
  if (received < size) {
    endedEarly(archive, index);
  }
}

// The pread-like read of filpac_read and the reader.
std::int64_t readRange(const filpac_archive& archive, std::uint32_t index, std::uint64_t offset,
                       void* buffer, std::size_t size) {
  const sorvel::DirectoryEntry entry = readableEntry(archive, index);
  if (offset >= entry.size || size == 0) {
    return 0;
  }
  if (buffer == nullptr) {
    fail(FILPAC_E_INVALID, 0, aboutEntry(archive, index, "no buffer (NULL)"));
  }
  const std::uint64_t count = std::min<std::uint64_t>(size, entry.size - offset);
  readArchiveBytes(archive, index, buffer, count, entry.offset + offset);
  return static_cast<std::int64_t>(count);
}

// A name proper as two words: its bytes, NUL padded to 16, read little
// endian. A name proper holds no NUL, so two names are equal exactly when
// their words are; comparing and hashing the words takes no call and no
// pass over the bytes.
struct NameWords {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const NameWords&) const = default;
};

std::uint64_t loadLittle(const void* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The bits of `word` below its first zero byte (the lowest), or all of it.
// The 0x80 bit of each byte of `zeros` is set exactly when the byte of
// `word` is zero.
std::uint64_t beforeZeroByte(std::uint64_t word) noexcept {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
  return word & ((zeros & (~zeros + 1)) - 1);
}

// The words of the name proper of a record's 13-byte name: bytes 0 to 7,
// and 8 to 12 (read as 5 to 12, shifted down), cut at the first NUL.
NameWords recordWords(const std::uint8_t* name) noexcept {
  static_assert(sorvel::record::kNameSize == 13);
  NameWords words;
  words.low = beforeZeroByte(loadLittle(name));
  if (words.low >> 56 != 0) { // no NUL in the first eight bytes
    words.high = beforeZeroByte(loadLittle(name + 5) >> 24);
  }
  return words;
}

// The words of `wanted`, which holds at most 13 bytes and no NUL: read in
// place by loads that overlap rather than copied to a padded buffer first,
// whose narrow stores a wide load could not take its bytes from.
NameWords wantedWords(std::string_view wanted) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(wanted.data());
  const std::size_t size = wanted.size();
  NameWords words;
  if (size >= 8) {
    words.low = loadLittle(bytes);
    if (size > 8) { // bytes size - 8 to size - 1, shifted down to keep 8 on
      words.high = loadLittle(bytes + size - 8) >> (8 * (16 - size));
    }
  } else if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, bytes, sizeof first);
    std::memcpy(&last, bytes + size - 4, sizeof last);
    if constexpr (std::endian::native == std::endian::big) {
      first = __builtin_bswap32(first);
      last = __builtin_bswap32(last);
    }
    words.low = first | (std::uint64_t{last} << (8 * (size - 4)));
  } else if (size > 0) {
    words.low = bytes[0] | (std::uint64_t{bytes[size / 2]} << (8 * (size / 2))) |
                (std::uint64_t{bytes[size - 1]} << (8 * (size - 1)));
  }
  return words;
}

// The hash of a name: its two words folded into one and put through a
// 64-bit finalizer (two multiply-xorshift rounds), so that every bit of the
// name reaches every bit of the hash; far cheaper for names of at most 13
// bytes than a general string hash. The high half picks the slot, the low
// 16 bits are the tag.
std::uint64_t hashName(const NameWords& words) noexcept {
  std::uint64_t h = words.low ^ (words.high * 0x9E3779B97F4A7C15u);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

// A slot: the tag in its high 16 bits, entry index + 1 in its low 16 (an
// archive has at most 65535 entries, so index + 1 fits).
constexpr std::uint32_t kIndexBits = 0xFFFFu;
static_assert(std::numeric_limits<std::uint16_t>::max() <= kIndexBits);

std::uint32_t tagOf(std::uint64_t hash) noexcept {
  return static_cast<std::uint32_t>(hash << 16) & ~kIndexBits;
}

// Where the probe for a hash starts: its high half scaled to the table.
std::size_t firstSlot(std::uint64_t hash, std::size_t slotCount) noexcept {
  return static_cast<std::size_t>(((hash >> 32) * slotCount) >> 32);
}

std::size_t nextSlot(std::size_t slot, std::size_t slotCount) noexcept {
  return slot + 1 == slotCount ? 0 : slot + 1;
}

// Copies the name of entry `index`, which fills its record, NUL terminated,
// and marks the entry as having one.
void keepLongName(filpac_archive& archive, std::uint32_t index) {
  if (archive.longBits.empty()) {
    const std::size_t words = (archive.entries.size() + 63) / 64;
    archive.longBits.assign(words, 0);
    archive.longBefore.assign(words, 0);
  }
  archive.longBits[index / 64] |= std::uint64_t{1} << (index % 64);
  auto& copy = archive.longNames.emplace_back();
  std::memcpy(copy.data(), archive.entries.rawName(index), sorvel::record::kNameSize);
  copy.back() = '\0';
}

// Reads the header of the held bytes and finds the records they hold, once,
// and copies the names that fill their records.
void decodeDirectory(filpac_archive& archive, unsigned flags) {
  const filpac::DirectoryView directory = filpac::viewDirectory(archive.heldBytes());
  switch (directory.state) {
  case filpac::DirectoryState::kComplete:
    break;
  case filpac::DirectoryState::kTooShort:
  case filpac::DirectoryState::kNoSignature:
    failOn(FILPAC_E_NOT_ARCHIVE, 0, archive.label, filpac::directoryProblem(directory));
  case filpac::DirectoryState::kTruncated:
    if ((flags & FILPAC_OPEN_PARTIAL) == 0) {
      failOn(FILPAC_E_TRUNCATED, 0, archive.label, filpac::directoryProblem(directory));
    }
    archive.truncated = true;
    break;
  }
  archive.declaredCount = directory.count;
  archive.entries = directory.entries;

  for (std::uint32_t i = 0; i < archive.entries.size(); ++i) {
    if (archive.entries.name(i).size() == sorvel::record::kNameSize) {
      keepLongName(archive, i);
    }
  }
  // What the long names' marks count before each word.
  std::uint16_t before = 0;
  for (std::size_t word = 0; word < archive.longBits.size(); ++word) {
    archive.longBefore[word] = before;
    before = static_cast<std::uint16_t>(before + std::popcount(archive.longBits[word]));
  }
}

// Builds the name index of the directory (see filpac_archive::slots).
void buildNameIndex(const filpac_archive& archive) {
  const std::size_t count = archive.entries.size();
  const std::size_t slotCount = count + count / 2 + 1; // so there is always a free slot
  archive.slots.assign(slotCount, 0);
  // One pass over the records: each name is hashed and put in the table.
  // The hashes are worked out kAhead records early and their slots fetched
  // into the cache then, so that the table's cache misses overlap instead
  // of coming one after another.
  constexpr std::size_t kAhead = 16;
  std::array<std::uint64_t, kAhead> ahead{};
  const auto hashAhead = [&](std::size_t i) {
    const std::uint64_t hash =
        hashName(recordWords(archive.entries.rawName(static_cast<std::uint32_t>(i))));
    ahead[i % kAhead] = hash;
    __builtin_prefetch(&archive.slots[firstSlot(hash, slotCount)], 1);
  };
  for (std::size_t i = 0; i < std::min(kAhead, count); ++i) {
    hashAhead(i);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < count) {
      hashAhead(i + kAhead);
    }
    const std::uint8_t* name = archive.entries.rawName(i);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t slot = firstSlot(hash, slotCount);; slot = nextSlot(slot, slotCount)) {
      std::uint32_t& taken = archive.slots[slot];
      if (taken == 0 ||
          ((taken & ~kIndexBits) == tag &&
           recordWords(archive.entries.rawName((taken & kIndexBits) - 1)) == recordWords(name))) {
        taken = tag | (i + 1); // a later entry of the same name takes the slot
        break;
      }
    }
  }
}

unsigned checkedFlags(unsigned flags) {
  if ((flags & ~unsigned{FILPAC_OPEN_PARTIAL}) != 0) {
    fail(FILPAC_E_INVALID, 0, "unknown flags for opening: " + std::to_string(flags));
  }
  return flags;
}

// Opens through a loader of ArchiveImage, turning its failures into the
// library's codes and messages.
template <typename Load> filpac_archive* openImage(std::string label, unsigned flags, Load&& load) {
  checkedFlags(flags);
  auto archive = std::make_unique<filpac_archive>();
  archive->source = filpac_archive::Source::kImage;
  archive->label = std::move(label);
  try {
    archive->image = load();
  } catch (const sorvel::UtfException&) {
    failOn(FILPAC_E_INVALID, 0, archive->label, "the path is not valid UTF-8");
  } catch (const sorvel::OutOfMemoryException&) {
    throw std::bad_alloc();
  } catch (const sorvel::FileException& failure) {
    const int system = failure.errorCode();
    if (system == EFBIG) {
      failOn(FILPAC_E_TOO_LARGE, system, archive->label, filpac_code_text(FILPAC_E_TOO_LARGE));
    }
    if (system == ENODATA) {
      failOn(FILPAC_E_ENDED_EARLY, system, archive->label, filpac::kArchiveEndedEarly);
    }
    if (system == ENOMEM) {
      throw std::bad_alloc();
    }
    failOn(FILPAC_E_SYSTEM, system, archive->label, filpac::withReason("", system));
  }
  archive->length = archive->image.length();
  decodeDirectory(*archive, flags);
  return archive.release();
}

} // namespace

std::int64_t filpac_archive::find(std::string_view wanted) const {
  // No name proper is longer than a record's name or holds a NUL.
  if (wanted.size() > sorvel::record::kNameSize || wanted.find('\0') != std::string_view::npos) {
    return -1;
  }
  std::call_once(indexBuilt, [this] { buildNameIndex(*this); });
  const NameWords words = wantedWords(wanted);
  const std::uint64_t hash = hashName(words);
  const std::uint32_t tag = tagOf(hash);
  const std::size_t slotCount = slots.size();
  for (std::size_t slot = firstSlot(hash, slotCount);; slot = nextSlot(slot, slotCount)) {
    const std::uint32_t taken = slots[slot];
    if (taken == 0) {
      return -1;
    }
    if ((taken & ~kIndexBits) == tag &&
        recordWords(entries.rawName((taken & kIndexBits) - 1)) == words) {
      return static_cast<std::int64_t>((taken & kIndexBits) - 1);
    }
  }
}

extern "C" {

filpac_archive* filpac_open_path(const char* path, unsigned flags, filpac_error* error) {
  return guarded(error, static_cast<filpac_archive*>(nullptr), [&] {
    if (path == nullptr) {
      fail(FILPAC_E_INVALID, 0, "no path (NULL)");
    }
    // Others may remove or rename the file while it is open, as on Linux, so
    // that an edit can put its result under the name of the archive it
    // reads (lib/editing.cpp).
    return openImage(filpac::quoteName(path), flags, [&] {
      return sorvel::readWholeFile(path, sorvel::OthersMay::kReadAndRemove);
    });
  });
}

filpac_archive* filpac_open_fd(int fd, unsigned flags, filpac_error* error) {
  return guarded(error, static_cast<filpac_archive*>(nullptr), [&] {
    return openImage(std::string(kUnnamed), flags, [&] {
      sorvel::UniqueFd own = sorvel::duplicateForReading(fd);
      if (!own.valid()) {
        throw sorvel::FileException(kUnnamed, errno);
      }
      return sorvel::readOpenFile(std::move(own), kUnnamed);
    });
  });
}

filpac_archive* filpac_open_memory(const void* data, size_t size, unsigned flags,
                                   filpac_error* error) {
  return guarded(error, static_cast<filpac_archive*>(nullptr), [&] {
    checkedFlags(flags);
    if (data == nullptr && size != 0) {
      fail(FILPAC_E_INVALID, 0, "no data (NULL) for " + std::to_string(size) + " bytes");
    }
    if (size > kLargestArchive) {
      fail(FILPAC_E_TOO_LARGE, EFBIG,
           std::string(kUnnamed) + ": " + filpac_code_text(FILPAC_E_TOO_LARGE));
    }
    auto archive = std::make_unique<filpac_archive>();
    archive->source = filpac_archive::Source::kMemory;
    archive->label = kUnnamed;
    archive->memory = sorvel::ByteView(static_cast<const std::uint8_t*>(data), size);
    archive->length = static_cast<std::uint32_t>(size);
    decodeDirectory(*archive, flags);
    return archive.release();
  });
}

filpac_archive* filpac_open_callback(filpac_read_at_fn read_at, void* context, uint64_t size,
                                     unsigned flags, filpac_error* error) {
  return guarded(error, static_cast<filpac_archive*>(nullptr), [&] {
    checkedFlags(flags);
    if (read_at == nullptr) {
      fail(FILPAC_E_INVALID, 0, "no read function (NULL)");
    }
    if (size > kLargestArchive) {
      fail(FILPAC_E_TOO_LARGE, EFBIG,
           std::string(kUnnamed) + ": " + filpac_code_text(FILPAC_E_TOO_LARGE));
    }
    auto archive = std::make_unique<filpac_archive>();
    archive->source = filpac_archive::Source::kCallback;
    archive->label = kUnnamed;
    archive->readAt = read_at;
    archive->context = context;
    archive->length = static_cast<std::uint32_t>(size);
    // The header first; for an archive, then its directory as far as the
    // archive reaches.
    const std::uint32_t headerLength = std::min(archive->length, sorvel::header::kSize);
    archive->held.resize(headerLength);
    std::uint64_t heldLength = headerLength;
    if (!readThroughCallback(*archive, archive->held.data(), headerLength, 0)) {
      fail(FILPAC_E_ENDED_EARLY, ENODATA,
           archive->label + ": " + std::string(filpac::kArchiveEndedEarly));
    }
    if (headerLength == sorvel::header::kSize && sorvel::checkSignature(archive->held)) {
      heldLength = std::min<std::uint64_t>(archive->length,
                                           sorvel::directoryEnd(sorvel::entryCount(archive->held)));
    }
    archive->held.resize(static_cast<std::size_t>(heldLength));
    if (!readThroughCallback(*archive, archive->held.data() + headerLength,
                             heldLength - headerLength, headerLength)) {
      fail(FILPAC_E_ENDED_EARLY, ENODATA,
           archive->label + ": " + std::string(filpac::kArchiveEndedEarly));
    }
    decodeDirectory(*archive, flags);
    return archive.release();
  });
}

void filpac_close(filpac_archive* archive) {
  delete archive;
}

uint32_t filpac_archive_length(const filpac_archive* archive) {
  return archive != nullptr ? archive->length : 0;
}

int filpac_archive_truncated(const filpac_archive* archive) {
  return archive != nullptr && archive->truncated ? 1 : 0;
}

uint32_t filpac_archive_declared_count(const filpac_archive* archive) {
  return archive != nullptr ? archive->declaredCount : 0;
}

uint32_t filpac_entry_count(const filpac_archive* archive) {
  return archive != nullptr ? static_cast<std::uint32_t>(archive->entries.size()) : 0;
}

const unsigned char* filpac_entry_raw_name(const filpac_archive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->entries.size()) {
    return nullptr;
  }
  return archive->entries.rawName(index);
}

const char* filpac_entry_name(const filpac_archive* archive, uint32_t index, size_t* length) {
  if (archive == nullptr || index >= archive->entries.size()) {
    return nullptr;
  }
  const std::size_t size = archive->nameLength(index);
  if (length != nullptr) {
    *length = size;
  }
  return archive->nameData(index, size);
}

int filpac_entry_name_valid(const filpac_archive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->entries.size()) {
    return 0;
  }
  // The rule filpac extract applies before it writes a name. Judged when
  // asked rather than for every entry at opening, which it would slow
  // several times over for a program that never asks.
  const std::string_view name = archive->name(index);
  return filpac::extraction::nameRefusal(name) == filpac::extraction::Refusal::kNone ? 1 : 0;
}

uint32_t filpac_entry_size(const filpac_archive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->entries.size()) {
    return 0;
  }
  return archive->entries.dataSize(index);
}

uint32_t filpac_entry_offset(const filpac_archive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->entries.size()) {
    return 0;
  }
  return archive->entries.dataOffset(index);
}

int64_t filpac_locate(const filpac_archive* archive, const char* name, size_t length,
                      filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&] {
    const filpac_archive& opened = archiveOf(archive);
    if (name == nullptr && length != 0) {
      fail(FILPAC_E_INVALID, 0, "no name (NULL)");
    }
    const std::string_view wanted(name, length);
    const std::int64_t index = opened.find(wanted);
    if (index < 0) {
      fail(FILPAC_E_NOT_FOUND, 0, filpac::quoteName(wanted) + ": not found in " + opened.label);
    }
    return index;
  });
}

int64_t filpac_read(const filpac_archive* archive, uint32_t index, uint64_t offset, void* buffer,
                    size_t size, filpac_error* error) {
  return guarded(error, std::int64_t{-1},
                 [&] { return readRange(archiveOf(archive), index, offset, buffer, size); });
}

const void* filpac_view(const filpac_archive* archive, uint32_t index, filpac_error* error) {
  return guarded(error, static_cast<const void*>(nullptr), [&]() -> const void* {
    const filpac_archive& opened = archiveOf(archive);
    const sorvel::DirectoryEntry entry = entryOf(opened, index);
    if (!opened.viewable()) {
      fail(FILPAC_E_INVALID, 0,
           aboutEntry(opened, index, "no view: the archive is not held in memory"));
    }
    if (entry.size == 0) {
      return nullptr;
    }
    readableEntry(opened, index);
    return opened.heldBytes().data() + entry.offset;
  });
}

int filpac_copy_to_fd(const filpac_archive* archive, uint32_t index, int fd, filpac_error* error) {
  return guarded(error, -1, [&] {
    const filpac_archive& opened = archiveOf(archive);
    const sorvel::DirectoryEntry entry = readableEntry(opened, index);
    if (entry.size == 0) {
      return 0;
    }
    switch (opened.source) {
    case filpac_archive::Source::kImage:
      // Inside the kernel where the two files allow it, through memory
      // where they do not; from memory for an archive held whole.
      try {
        sorvel::copyEntryBytes(opened.image, fd, entry.offset, entry.size);
      } catch (const sorvel::WriteException& failure) {
        cannotWrite(opened, index, failure.errorCode());
      } catch (const sorvel::FileException& failure) {
        cannotRead(opened, index, failure.errorCode());
      }
      break;
    case filpac_archive::Source::kMemory:
      if (const int failed = sorvel::writeAll(fd, opened.memory.data() + entry.offset, entry.size);
          failed != 0) {
        cannotWrite(opened, index, failed);
      }
      break;
    case filpac_archive::Source::kCallback: {
      std::vector<std::uint8_t> buffer(std::min<std::size_t>(entry.size, kCallbackCopyBuffer));
      for (std::uint32_t done = 0; done < entry.size;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(entry.size - done, buffer.size()));
        readArchiveBytes(opened, index, buffer.data(), n, std::uint64_t{entry.offset} + done);
        if (const int failed = sorvel::writeAll(fd, buffer.data(), n); failed != 0) {
          cannotWrite(opened, index, failed);
        }
        done += n;
      }
      break;
    }
    }
    return 0;
  });
}

filpac_reader* filpac_reader_open(const filpac_archive* archive, uint32_t index,
                                  filpac_error* error) {
  return guarded(error, static_cast<filpac_reader*>(nullptr), [&] {
    const filpac_archive& opened = archiveOf(archive);
    readableEntry(opened, index);
    return new filpac_reader{&opened, index, 0};
  });
}

int64_t filpac_reader_read(filpac_reader* reader, void* buffer, size_t size, filpac_error* error) {
  return guarded(error, std::int64_t{-1}, [&] {
    if (reader == nullptr) {
      fail(FILPAC_E_INVALID, 0, "no reader (NULL)");
    }
    const std::int64_t got =
        readRange(*reader->archive, reader->index, reader->position, buffer, size);
    reader->position += static_cast<std::uint64_t>(got);
    return got;
  });
}

int filpac_reader_seek(filpac_reader* reader, uint64_t offset, filpac_error* error) {
  return guarded(error, -1, [&] {
    if (reader == nullptr) {
      fail(FILPAC_E_INVALID, 0, "no reader (NULL)");
    }
    const filpac_archive& archive = *reader->archive;
    const std::uint32_t size = archive.entries.dataSize(reader->index);
    if (offset > size) {
      fail(FILPAC_E_INVALID, 0,
           aboutEntry(archive, reader->index,
                      "cannot seek to " + std::to_string(offset) + ": past its end (" +
                          std::to_string(size) + " bytes)"));
    }
    reader->position = offset;
    return 0;
  });
}

uint64_t filpac_reader_tell(const filpac_reader* reader) {
  return reader != nullptr ? reader->position : 0;
}

void filpac_reader_close(filpac_reader* reader) {
  delete reader;
}

} // extern "C"
