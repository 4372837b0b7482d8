/*
 * Routes the signals of kSignals to one handler, lets a thread hold them back for a scope, and
 * ends the process by the signal itself, so that its parent sees the true cause.
 */
#include "system/interrupt_signals.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace sorvel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interruptSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kSignals) {
    sigaddset(&set, signalNumber);
  }
  return set;
}

} // namespace

void installInterruptHandler(InterruptHandler handler) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  // One handler at a time: a second signal waits for the first to end the
  // process.
  action.sa_mask = interruptSignals();
  action.sa_flags = SA_RESTART;
  for (const int signalNumber : kSignals) {
    // A signal already ignored stays ignored, as SIGHUP is under nohup.
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      (void)::sigaction(signalNumber, &action, nullptr);
    }
  }
}

// Called inside the handler, whose mask blocks these signals, the raised signal stays pending and
// takes effect when the handler returns.
void endByInterrupt(int interrupt) noexcept {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  (void)::sigaction(interrupt, &byDefault, nullptr);
  (void)::raise(interrupt);
}

InterruptsHeldScope::InterruptsHeldScope() noexcept {
  // The former mask is kept, not just unblocked later, so scopes can nest. Only the calling thread
  // is affected.
  const sigset_t held = interruptSignals();
  (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeldScope::~InterruptsHeldScope() {
  (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::uint64_t currentThreadId() noexcept {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

void waitForProcessEnd() noexcept {
  // pause() returns after each handled signal, hence the loop.
  for (;;) {
    ::pause();
  }
}

} // namespace sorvel
