// Copying the entries' data into an archive being written, for filpac
// create and the library's writer alike: from files, inside the kernel
// where the system allows it, and from memory.
#pragma once

#include "filpac/diagnostics.h"
#include "system/file_access.h"
#include "system/kernel_copy.h"
#include "system/memory_block.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace filpac {

// An input that changed while it was read ("changed while it was read").
class InputChanged : public Failure {
public:
  explicit InputChanged(std::string_view path);
};

// A regular file as it was when it was checked: a file whose size, data or
// status differs at the end of its copy changed while it was read.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  sorvel::FileTime modified;
  sorvel::FileTime changed;
};

FileStamp stampOf(const sorvel::FileVersion& version) noexcept;

// Whether the file is still as its check found it. A write, a truncation or
// a change of its status moves its modification or change time (a change
// inside one tick of the clock that stamps them shows only if it changes
// the size); another file at the name has another inode.
bool isAsStamped(const sorvel::FileVersion& now, const FileStamp& stamp) noexcept;

// Fails (InputChanged, or Failure for a failing fstat) unless the file open
// at `fd`, named `path` in messages, is still as stamped.
void checkUnchanged(int fd, std::string_view path, const FileStamp& stamp);

// Opens a FILE for reading whose type was checked before: O_NONBLOCK and
// O_NOCTTY keep a FIFO or a terminal put in its place since then from
// blocking the run or becoming its controlling terminal; what was opened
// is then to be checked against the stamp. Others may rename or remove
// the file while it is open (Windows), so that the archive may replace one
// of its own FILEs. Returns the descriptor, or -1 with errno set.
int openInputAt(int directoryFd, const char* path) noexcept;

// Appends the entries' data to the archive. Small files are read into one
// buffer that is written when full, as a few hundred of them fit in one
// write. Larger ones go from file to file inside the kernel where the system
// allows it, stepping down once for the rest of the run when a method is
// refused for these descriptors: copy_file_range (file to file), sendfile
// (file to anything, a pipe included), then read and write through the
// buffer. Files are read by position from their offset 0, so a descriptor
// shared with its owner keeps its offset. Each file must end right after
// `size` bytes: one that ends early or has more has changed while it was
// read.
//
// For an archive that will be synced, the writing back of what was copied
// is started every few MiB, so that the disk works while the copy goes on
// and the final sync has little left to wait for.
class DataCopier {
public:
  // `offset`: where the data starts in the archive; `archivePath` names the
  // archive in messages.
  DataCopier(int outFd, std::string_view archivePath, std::uint64_t offset, bool startWriteback);

  // Copies the `size` bytes of the file open as `in` (named `inPath` in
  // messages), which must end there.
  void copy(int in, std::string_view inPath, std::uint64_t size);
  // Appends `size` bytes from memory.
  void copyBytes(const std::uint8_t* data, std::size_t size);
  // Writes what the buffer still holds.
  void flush();

private:
  void written(std::size_t bytes);
  void copySmall(int in, std::string_view inPath, std::size_t size);
  void copyLarge(int in, std::string_view inPath, std::uint64_t size);
  std::size_t step(int in, std::string_view inPath, std::uint64_t at, std::size_t want);

  int out_;
  std::string_view archivePath_;
  bool startWriteback_;
  std::uint64_t written_;     // bytes written to the archive
  std::uint64_t started_ = 0; // of which writing back has been started
  sorvel::MemoryBlock buffer_;
  std::size_t used_ = 0;        // bytes of the buffer not yet written
  sorvel::KernelCopier copier_; // through buffer_ when the kernel refuses
};

} // namespace filpac
