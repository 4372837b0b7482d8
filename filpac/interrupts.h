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
// - a file created straight under its entry's name (small entries, where a
//   temporary and a link cost more than the data) is entered in the same
//   registry while it is created, without holding the signals (two system
//   calls a file): a signal that comes while the name is being created is
//   only noted, and acted on once the creation has ended and the registry
//   says whether the name exists (CreationGuard). So the handler removes a
//   file that is being written, and never a name this process did not
//   create.
//
// The handler runs on the one thread that does not hold the signals: a
// thread that the program starts must hold them (start it inside an
// InterruptsHeld scope; a thread inherits its creator's signal mask), as
// the extraction's staged writers and its second writer of small entries
// do. The second writer creates names too: the handler first stops every
// new creation, waits for those in work on other threads to end, and only
// then removes the names.
// What no handler can cover: a SIGKILL (or SIGQUIT, which is left to its
// default action, a core dump), a crash or a loss of power leaves a named
// temporary, a hidden name inside its window, or a file created under its
// entry's name with part of its data, where it stood.
#pragma once

#include "system/interrupt_signals.h"

#include <cstddef>

namespace filpac {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, each one that the
// process does not ignore: a signal ignored at start (nohup, a background
// job of a shell without job control) stays ignored.
void removeTemporariesOnInterrupt();

// Holds SIGINT, SIGTERM and SIGHUP in the calling thread while it lives; one
// that comes meanwhile is delivered when it ends. Scopes nest.
using InterruptsHeld = sorvel::InterruptsHeldScope;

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

// A file created under its final name, entered in the registry from just
// before it is created until it is complete, so that an interrupt removes
// it while it is incomplete. Holds no signals: one that comes while a name
// is created waits (in the registry, not in the mask) for the outcome of
// the creation. Threads may create at once (two extractions of a library's
// caller): a signal then waits for the last creation in work, and only a
// creation that starts in the instant after the last one ended and before
// the signal is acted on may leave its new empty file.
class CreationGuard {
public:
  CreationGuard() = default;
  CreationGuard(const CreationGuard&) = delete;
  CreationGuard& operator=(const CreationGuard&) = delete;
  // A name still entered is removed (the file is incomplete).
  ~CreationGuard() { remove(); }

  // Creates `name` in `dirFd` exclusively (never through a link), entered
  // in the registry. Returns the descriptor, or an invalid one with errno
  // set; ENOLCK when the registry is full or the name too long (nothing
  // was tried: the caller writes through a temporary instead).
  int create(int dirFd, const char* name) noexcept;
  // The file is complete: an interrupt no longer removes it.
  void keep() noexcept;
  // Removes the name (the file is incomplete), with the interrupts held.
  void remove() noexcept;

private:
  int dirFd_ = -1;
  int slot_ = -1;
};

} // namespace filpac
