// The signals that interrupt a run (SIGINT, SIGTERM and SIGHUP on Linux;
// Ctrl+C, Ctrl+Break and the closing of the console on Windows), for the
// registry of names that an interrupt removes (filpac/interrupts.h).
//
// On Linux the handler runs on a thread the signal interrupts, which is
// why the registry is read without locks and only async-signal-safe calls
// are made there. On Windows the system runs it on a thread of its own;
// holding the interrupts there makes that thread wait until no thread
// holds them any more.
#pragma once

#include <cstdint>
#ifndef _WIN32
#include <csignal>
#endif

namespace sorvel {

// Called with the interrupt's number (a signal number on Linux, the
// console's event on Windows).
using InterruptHandler = void (*)(int interrupt) noexcept;

// Installs `handler` for every interrupt the process does not ignore: one
// ignored at start (nohup, a background job of a shell without job
// control) stays ignored. While it runs, a second interrupt waits.
void installInterruptHandler(InterruptHandler handler) noexcept;

// Ends the process by the interrupt `interrupt` from inside the handler,
// as it would have ended without the handler: on Linux the default action
// comes back and the signal is raised again (it is delivered once the
// handler returns); on Windows the system's default handler ends the
// process once ours returns.
void endByInterrupt(int interrupt) noexcept;

// Holds the interrupts in the calling thread while it lives: one that
// comes meanwhile is acted on when the scope ends. Scopes nest. A thread
// started inside such a scope holds them too on Linux (it inherits the
// signal mask); on Windows that is not needed, the handler having its own
// thread.
class InterruptsHeldScope {
public:
  InterruptsHeldScope() noexcept;
  ~InterruptsHeldScope();
  InterruptsHeldScope(const InterruptsHeldScope&) = delete;
  InterruptsHeldScope& operator=(const InterruptsHeldScope&) = delete;

private:
#ifndef _WIN32
  sigset_t previous_;
#endif
};

// An identifier of the calling thread, never 0.
std::uint64_t currentThreadId() noexcept;

// Waits for the handler, which runs on another thread, to end the process:
// for a thread that finds the process ending. On Windows the interrupts
// this thread holds are let go first, since the handler waits for them.
[[noreturn]] void waitForProcessEnd() noexcept;

} // namespace sorvel
