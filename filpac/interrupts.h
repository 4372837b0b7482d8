// What a run that is interrupted leaves behind. Files are written under no
// name (O_TMPFILE) where the file system allows, and such a file goes with
// the process however it ends. Two kinds of names do exist for a while:
// the hidden name an unnamed file takes just before it is renamed over a
// file it replaces, and the whole life of a named temporary where the file
// system has no unnamed files. A SIGINT, SIGTERM or SIGHUP must not leave
// either behind, so:
//
// - a hidden name that only lives from a link to the rename after it is
//   made and removed with these signals held (InterruptsHeld): a signal
//   that comes meanwhile waits until the name is gone;
// - a named temporary, which lives while its data is written, is entered in
//   a small fixed registry of (directory, name) pairs, with the signals held
//   from just before it is created and from just before it is renamed or
//   removed, so that the registry holds exactly the names that exist;
// - the handler removes every name in the registry with unlinkat (it only
//   reads the registry and calls async-signal-safe functions: no lock, no
//   allocation), restores the signal's default action and raises it again,
//   so that the process ends by that signal as it would have without the
//   handler.
//
// The handler may run on any thread that does not hold the signals, while
// the registry is only in order for the thread that changes it: a thread
// that the program starts must hold them (start it inside an InterruptsHeld
// scope; a thread inherits its creator's signal mask). filpac starts none.
// What no handler can cover: a SIGKILL (or SIGQUIT, which is left to its
// default action, a core dump), a crash or a loss of power leaves a named
// temporary, or a hidden name inside its window, where it stood.
#pragma once

#include <csignal>
#include <cstddef>

namespace filpac {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, each one that the
// process does not ignore: a signal ignored at start (nohup, a background
// job of a shell without job control) stays ignored.
void removeTemporariesOnInterrupt();

// Holds SIGINT, SIGTERM and SIGHUP in the calling thread while it lives; one
// that comes meanwhile is delivered when it ends. Scopes nest.
class InterruptsHeld {
public:
  InterruptsHeld() noexcept;
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
  sigset_t previous_;
};

// The most names the registry holds at once; filpac has one at a time.
inline constexpr std::size_t kMaxTrackedNames = 16;
// The longest name it holds, in bytes.
inline constexpr std::size_t kMaxTrackedNameSize = 63;

// Enters `name` in the directory `dirFd` in the registry, to be removed by
// an interrupt. Called with the interrupts held, before the name is
// created. Returns its slot, or -1 when the registry is full or the name
// too long.
int trackName(int dirFd, const char* name) noexcept;
// Takes a slot out of the registry again; called with the interrupts held,
// once the name no longer exists (renamed or removed) or was never created.
void untrackName(int slot) noexcept;

} // namespace filpac
