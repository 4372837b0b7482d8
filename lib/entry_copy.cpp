/*
 * Copies one entry's bytes to a descriptor by one of three routes, chosen by the handle's source,
 * and returns the outcome as a value. Memory goes out in one write, an image through
 * copyEntryBytes, and a read callback fills a buffer in a loop until the entry's size is reached.
 */
#include "lib/entry_copy.h"

#include "common/errors.h"
#include "system/unique_fd.h"
#include "unpack/entry_data.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace filpac::library {
namespace {

// The most a read through the caller's function asks for at once.
constexpr std::size_t kCallbackChunk = std::size_t{1} << 20;

} // namespace

filpac::extraction::DataCopy copyEntry(const filpac_archive& archive,
                                       const sorvel::DirectoryEntry& entry, int fd) {
  switch (archive.source) {
  case filpac_archive::Source::kMemory:
    return {sorvel::writeAll(fd, archive.memory.data() + entry.offset, entry.size)};
  case filpac_archive::Source::kImage:
    // The window, the kernel copies and the reads by offset of the tools.
    try {
      sorvel::copyEntryBytes(archive.image, fd, entry.offset, entry.size);
    } catch (const sorvel::WriteException& failure) {
      return {failure.errorCode()};
    } catch (const sorvel::FileException& failure) {
      return {failure.errorCode(), failure.errorCode() == ENODATA};
    }
    return {};
  case filpac_archive::Source::kCallback:
    break;
  }
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(entry.size, kCallbackChunk));
  std::uint64_t done = 0;
  while (done < entry.size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.size - done));
    const std::int64_t got =
        archive.readAt(archive.context, buffer.data(), want, std::uint64_t{entry.offset} + done);
    // A count above `want` is refused like a negative one, since writeAll would otherwise read
    // past the end of the buffer.
    if (got < 0 || static_cast<std::uint64_t>(got) > want) {
      return {0, false, true};
    }
    if (got == 0) {
      return {ENODATA, true};
    }
    if (const int error = sorvel::writeAll(fd, buffer.data(), static_cast<std::size_t>(got));
        error != 0) {
      return {error};
    }
    // A short read is fine, as the next offset moves on by what came. Full reads of a 2.5 MiB
    // entry ask for 1, 1 and 0.5 MiB.
    done += static_cast<std::uint64_t>(got);
  }
  return {};
}

} // namespace filpac::library
