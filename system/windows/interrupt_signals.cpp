#include "system/interrupt_signals.h"

#include "system/windows/win32.h"

#include <atomic>

namespace sorvel {
namespace {

std::atomic<InterruptHandler> installed{nullptr};
// How many scopes hold the interrupts, over all threads, and how many the
// calling thread holds.
std::atomic<long> heldScopes{0};
thread_local long heldHere = 0;
// One interrupt at a time: a second one waits for the first to end the
// process.
std::atomic<int> handling{0};

// The system calls this on a thread of its own. It waits until no thread
// holds the interrupts, runs the handler and returns FALSE: the next
// handler, the system's default one, ends the process (with
// STATUS_CONTROL_C_EXIT for Ctrl+C).
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    break;
  default:
    return FALSE;
  }
  if (handling.exchange(1) != 0) {
    ::Sleep(INFINITE);
  }
  while (heldScopes.load() != 0) {
    ::Sleep(1);
  }
  if (const InterruptHandler handler = installed.load(); handler != nullptr) {
    handler(static_cast<int>(event));
  }
  return FALSE;
}

} // namespace

// A process started with Ctrl+C ignored (a new process group) keeps
// ignoring it: the system does not call the handlers for it then.
void installInterruptHandler(InterruptHandler handler) noexcept {
  installed.store(handler);
  (void)::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endByInterrupt(int) noexcept {}

InterruptsHeldScope::InterruptsHeldScope() noexcept {
  ++heldHere;
  heldScopes.fetch_add(1);
}

InterruptsHeldScope::~InterruptsHeldScope() {
  --heldHere;
  heldScopes.fetch_sub(1);
}

std::uint64_t currentThreadId() noexcept {
  return ::GetCurrentThreadId();
}

void waitForProcessEnd() noexcept {
  heldScopes.fetch_sub(heldHere);
  heldHere = 0;
  for (;;) {
    ::Sleep(INFINITE);
  }
}

} // namespace sorvel
