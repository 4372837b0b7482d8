#include "listing/entry_extraction.h"

#include "common/errors.h"
#include "common/unique_fd.h"
#include "listing/line_output.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>

namespace sorvel {
namespace {

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

} // namespace

void extractEntry(const ArchiveImage& image, const DirectoryEntry& entry) {
  const ByteView nameBytes(entry.name);
  checkUtf8(nameBytes);

  // The file name is what precedes the first NUL, kept NUL-terminated for
  // the system call; 13 bytes and a terminator fit on the stack.
  char fileName[record::kNameSize + 1] = {};
  const auto nameEnd = std::find(entry.name.begin(), entry.name.end(), std::uint8_t{0});
  std::copy(entry.name.begin(), nameEnd, fileName);
  const std::string_view name(fileName, static_cast<std::size_t>(nameEnd - entry.name.begin()));
  if (!isPlainFileName(name)) {
    throw OpenException(nameBytes);
  }

  // Data that starts inside the image but runs past its end is refused
  // before anything is created; the subtraction cannot wrap, as offset is
  // below the length here.
  const std::uint32_t length = image.length();
  if (entry.offset < length && entry.size > length - entry.offset) {
    throw ArrayBoundsError(site::kEntryData);
  }

  // O_NOFOLLOW: a symbolic link at the name is refused rather than followed,
  // so nothing outside the working directory is ever written.
  UniqueFd file(::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.valid()) {
    throw OpenException(nameBytes, errno);
  }
  if (entry.offset >= length) {
    throw ArrayBoundsError(site::kEntryData);
  }

  // Straight from the image in one request; a short write is continued.
  if (const int error = writeAll(file.get(), image.bytes().data() + entry.offset, entry.size);
      error != 0) {
    throw WriteException(error);
  }
  // Some file systems report a failed write only here.
  if (const int error = file.close(); error != 0) {
    throw WriteException(error);
  }
}

} // namespace sorvel
