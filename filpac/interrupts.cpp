#include "filpac/interrupts.h"

#include "system/directory.h"
#include "system/interrupt_signals.h"
#include "system/unnamed_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace filpac {
namespace {

// A slot is free, being filled by the thread that claimed it (the handler
// skips it), its name being created (skipped too: it may stand for a file
// that is not this process's), or armed: its name exists and the handler
// removes it.
enum SlotState : int { kFree, kFilling, kCreating, kArmed };

struct Slot {
  std::atomic<int> state{kFree};
  int dirFd = -1;
  // The thread creating the name, while kCreating. Atomic because another
  // thread that saw the slot kCreating may still be reading it when the
  // creator takes the slot again for its next name.
  std::atomic<std::uint64_t> creator{0};
  char name[kMaxTrackedNameSize + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the handler reads the registry without a lock");

Slot registry[kMaxTrackedNames];

// Set by the handler as it starts: no CreationGuard creates a name from
// then on. A signal that came while the handler's own thread was creating a
// name waits in `putOff` for that creation to end.
std::atomic<int> ending{0};
std::atomic<int> putOff{0};
std::atomic<std::uint64_t> putOffFor{0}; // the thread that acts on it

std::uint64_t thisThread() noexcept {
  return sorvel::currentThreadId();
}

// Whether a name is being created by the thread `thread` (or, for 0, by any
// other thread than the calling one).
bool creatingOn(std::uint64_t thread) noexcept {
  const std::uint64_t self = thisThread();
  for (const Slot& slot : registry) {
    if (slot.state.load(std::memory_order_seq_cst) == kCreating &&
        (thread != 0 ? slot.creator.load(std::memory_order_relaxed) == thread
                     : slot.creator.load(std::memory_order_relaxed) != self)) {
      return true;
    }
  }
  return false;
}

// With `ending` set and no creation of its own in work: waits for the
// other threads' creations to end (they end in a moment, and no new one
// starts), removes every name in the registry, and ends the process by the
// signal.
void removeNamesAndEnd(int signalNumber) noexcept {
  while (creatingOn(0)) {
  }
  for (Slot& slot : registry) {
    if (slot.state.load(std::memory_order_seq_cst) == kArmed) {
      (void)sorvel::removeAt(slot.dirFd, slot.name);
    }
  }
  // Ends the process by the same signal: with the default action back, the
  // signal raised here is delivered as soon as the handler returns and the
  // mask it ran under is lifted (at once, outside the handler).
  sorvel::endByInterrupt(signalNumber);
}

// Ends the process by the signal the handler put off for this thread, if
// it put one off.
void actOnPutOff() noexcept {
  if (putOffFor.load(std::memory_order_seq_cst) == thisThread()) {
    if (const int signalNumber = putOff.exchange(0, std::memory_order_seq_cst); signalNumber != 0) {
      removeNamesAndEnd(signalNumber);
    }
  }
}

// For a thread that finds the process ending: acts on a signal put off for
// it (one that came just after it took a slot), or waits for the thread
// that took the signal to end the process.
[[noreturn]] void waitForTheEnd() noexcept {
  actOnPutOff();
  sorvel::waitForProcessEnd();
}

extern "C" void onInterrupt(int signalNumber) noexcept {
  ending.store(1, std::memory_order_seq_cst);
  if (creatingOn(thisThread())) {
    // This thread was creating a name: whether it exists is known once the
    // call returns, and the creator ends the process then.
    putOffFor.store(thisThread(), std::memory_order_seq_cst);
    putOff.store(signalNumber, std::memory_order_seq_cst);
    return;
  }
  removeNamesAndEnd(signalNumber);
}

} // namespace

void removeTemporariesOnInterrupt() {
  sorvel::installInterruptHandler(onInterrupt);
}

int trackName(int dirFd, const char* name) noexcept {
  const std::size_t size = std::strlen(name);
  if (size > kMaxTrackedNameSize) {
    return -1;
  }
  for (std::size_t i = 0; i < kMaxTrackedNames; ++i) {
    Slot& slot = registry[i];
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_seq_cst)) {
      if (ending.load(std::memory_order_seq_cst) != 0) {
        // The handler may still be reading the name this slot held before:
        // nothing is entered from now on, and the process is about to end.
        untrackName(static_cast<int>(i));
        waitForTheEnd();
      }
      slot.dirFd = dirFd;
      std::memcpy(slot.name, name, size + 1);
      slot.state.store(kArmed, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void untrackName(int slot) noexcept {
  if (slot >= 0 && static_cast<std::size_t>(slot) < kMaxTrackedNames) {
    registry[slot].state.store(kFree, std::memory_order_release);
  }
}

int CreationGuard::create(int dirFd, const char* name) noexcept {
  dirFd_ = dirFd;
  slot_ = trackName(dirFd, name);
  if (slot_ < 0) {
    errno = ENOLCK;
    return -1;
  }
  Slot& slot = registry[slot_];
  slot.creator.store(thisThread(), std::memory_order_relaxed);
  slot.state.store(kCreating, std::memory_order_seq_cst);
  if (ending.load(std::memory_order_seq_cst) != 0) {
    // The process is ending by a signal: nothing more is created. Another
    // thread that holds the signals waits for the end; the thread that
    // takes them only gets here before its handler ran, and the handler
    // ends it.
    untrackName(slot_);
    slot_ = -1;
    waitForTheEnd();
  }
  const int fd = sorvel::createExclusive(dirFd, name).release();
  const int error = errno;
  if (fd >= 0) {
    slot.state.store(kArmed, std::memory_order_seq_cst);
  } else {
    untrackName(slot_);
    slot_ = -1;
  }
  // A signal that came while this thread created the name: the registry
  // now says whether it exists.
  actOnPutOff();
  errno = error;
  return fd;
}

void CreationGuard::keep() noexcept {
  untrackName(slot_);
  slot_ = -1;
}

void CreationGuard::remove() noexcept {
  if (slot_ >= 0) {
    const InterruptsHeld held;
    (void)sorvel::removeAt(dirFd_, registry[slot_].name);
    untrackName(slot_);
    slot_ = -1;
  }
}

} // namespace filpac
