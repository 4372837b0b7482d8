#include "filpac/interrupts.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace filpac {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is free, being filled by the thread that claimed it (the handler
// skips it), its name being created (skipped too: it may stand for a file
// that is not this process's), or armed: its name exists and the handler
// removes it.
enum SlotState : int { kFree, kFilling, kCreating, kArmed };

struct Slot {
  std::atomic<int> state{kFree};
  int dirFd = -1;
  char name[kMaxTrackedNameSize + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handler reads the registry without a lock");

Slot registry[kMaxTrackedNames];

// How many CreationGuards are creating their name: while any is, the
// handler only notes the signal, which the last of them acts on when its
// creation has ended.
std::atomic<int> creating{0};
std::atomic<int> putOff{0};
static_assert(std::atomic<int>::is_always_lock_free);

sigset_t interruptSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kSignals) {
    sigaddset(&set, signalNumber);
  }
  return set;
}

void removeNamesAndRaise(int signalNumber) noexcept {
  for (Slot& slot : registry) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) {
      (void)::unlinkat(slot.dirFd, slot.name, 0);
    }
  }
  // Ends the process by the same signal: with the default action back, the
  // signal raised here is delivered as soon as the handler returns and the
  // mask it ran under is lifted.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  (void)::sigaction(signalNumber, &byDefault, nullptr);
  (void)::raise(signalNumber);
}

extern "C" void onInterrupt(int signalNumber) {
  if (creating.load(std::memory_order_seq_cst) != 0) {
    // A name is being created: whether it exists is known once the call
    // returns. The creator removes the names and raises the signal then.
    putOff.store(signalNumber, std::memory_order_seq_cst);
    return;
  }
  removeNamesAndRaise(signalNumber);
}

} // namespace

void removeTemporariesOnInterrupt() {
  struct sigaction handler {};
  handler.sa_handler = onInterrupt;
  // One handler at a time: a second signal waits for the first to end the
  // process.
  handler.sa_mask = interruptSignals();
  handler.sa_flags = SA_RESTART;
  for (const int signalNumber : kSignals) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      (void)::sigaction(signalNumber, &handler, nullptr);
    }
  }
}

InterruptsHeld::InterruptsHeld() noexcept {
  const sigset_t held = interruptSignals();
  (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeld::~InterruptsHeld() {
  (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int trackName(int dirFd, const char* name) noexcept {
  const std::size_t size = std::strlen(name);
  if (size > kMaxTrackedNameSize) {
    return -1;
  }
  for (std::size_t i = 0; i < kMaxTrackedNames; ++i) {
    Slot& slot = registry[i];
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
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
  creating.fetch_add(1, std::memory_order_seq_cst);
  slot_ = trackName(dirFd, name);
  int fd = -1;
  int error = ENOLCK;
  if (slot_ >= 0) {
    registry[slot_].state.store(kCreating, std::memory_order_release);
    fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    error = errno;
    if (fd >= 0) {
      registry[slot_].state.store(kArmed, std::memory_order_release);
    } else {
      untrackName(slot_);
      slot_ = -1;
    }
  }
  dirFd_ = dirFd;
  if (creating.fetch_sub(1, std::memory_order_seq_cst) == 1) {
    if (const int signalNumber = putOff.exchange(0, std::memory_order_seq_cst); signalNumber != 0) {
      // A signal came meanwhile; the registry now says which names exist.
      removeNamesAndRaise(signalNumber);
    }
  }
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
    (void)::unlinkat(dirFd_, registry[slot_].name, 0);
    untrackName(slot_);
    slot_ = -1;
  }
}

} // namespace filpac
