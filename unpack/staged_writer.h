// Large entries written ahead, in parallel, into unnamed files.
//
// Writing one large file is bound by copying its pages, one thread at a
// time, so large entries are filled by worker threads while the listing
// goes on: each worker creates an unnamed file in the working directory
// (O_TMPFILE) and copies the entry's data into it. Nothing is visible until
// the listing reaches the entry and gives the file its name, in directory
// order, so what a run leaves behind is what a sequential run leaves: an
// entry that fails stops the listing before anything after it is named,
// and files staged for later entries vanish when they are closed.
#pragma once

#include "archive/archive_image.h"
#include "system/unique_fd.h"
#include "system/unnamed_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel {

// One entry to stage: its place in the directory and its data, which lies
// inside the archive.
struct StagedEntry {
  std::uint16_t index = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

class StagedWriter {
public:
  // Starts `threads` workers that fill the entries of `plan` (in directory
  // order) from `image`, keeping at most `ahead` files filled or in work
  // beyond the last one taken. The files are made in the directory
  // `dirFd` (kWorkingDirectory: the working directory), where they are to be named.
  StagedWriter(const ArchiveImage& image, std::vector<StagedEntry> plan, unsigned threads,
               unsigned ahead, int dirFd = kWorkingDirectory);
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  // Stops the workers after the file each is filling; every file not taken
  // is closed unnamed.
  ~StagedWriter();

  // Waits for the entry at `index` (entries are taken in directory order)
  // and hands over its unnamed file with all of the entry's data, or an
  // invalid descriptor when it is not in the plan or its file could not be
  // made or filled: the
  // caller then writes the entry the ordinary way, which meets the failure
  // again where a sequential run meets it. Entries of the plan before
  // `index` that were not taken are skipped: their files are closed
  // unnamed, and the workers go on past them.
  UniqueFd take(std::uint16_t index);

private:
  struct Slot {
    StagedEntry entry;
    UniqueFd file;
    bool done = false;
  };

  void work();

  const ArchiveImage& image_;
  int dirFd_;
  std::vector<Slot> slots_;
  std::size_t ahead_;
  std::size_t nextToStart_ = 0;
  std::size_t nextToTake_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable slotDone_;
  std::vector<std::thread> workers_;
};

// The size from which entries are staged when their files are written into
// the directory `dirFd` (kWorkingDirectory: the working directory): it depends on
// the directory's file system.
std::uint32_t stagingThreshold(int dirFd) noexcept;

// A writer for `plan` (two entries or more, in directory order), or null
// where staging gains nothing or cannot work: a single processor, or too
// few descriptors to keep files in flight.
std::unique_ptr<StagedWriter> startStagedWriter(const ArchiveImage& image,
                                                std::vector<StagedEntry> plan, int dirFd);

} // namespace sorvel
